// tarvik.flash: the library's SPI flash layer for Python: bytes in and out, a progress callback,
// and FlashError (with the library's return code) on failure.
#include "Bindings.h"
#include "BridgeLink.h"
#include "Convert.h"

#include <tarvik/Protocol.h>
#include <tarvik/ReturnCodes.h>
#include <tarvik/flash/SpiFlash.h>

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace Tarvik::Py {

namespace {

using namespace pybind11::literals;
using Tarvik::SpiFlashEraseType;
using Tarvik::SpiFlashFourByte;
using Tarvik::SpiFlashInfo;
using Tarvik::SpiFlashOptions;
using Tarvik::SpiFlashPhase;
using Tarvik::SpiFlashPhaseName;
using Tarvik::SpiFlashWriteResult;

const char* FourByteName(SpiFlashFourByte mode) {
    switch (mode) {
    case SpiFlashFourByte::None:
        return "none";
    case SpiFlashFourByte::Opcodes:
        return "opcodes";
    case SpiFlashFourByte::EnterExit:
        return "enter-exit";
    case SpiFlashFourByte::Always:
        return "always";
    }
    return "";
}

// The exception classes, made once with the module and kept as long as the interpreter lives
// (a handle, so that nothing is released after the interpreter has ended).
py::handle& ErrorClass() {
    static py::handle cls;
    return cls;
}
py::handle& VerifyErrorClass() {
    static py::handle cls;
    return cls;
}

[[noreturn]] void Raise(py::handle cls, int code, const std::string& what,
                        std::uint64_t address = 0) {
    const Tarvik::ReturnCodeInfo* info = Tarvik::DescribeReturnCode(code);
    std::string message = what + ": " + std::to_string(code);
    if (info != nullptr) {
        message += std::string(" ") + info->name + ": " + info->meaning;
        if (info->hint[0] != '\0') {
            message += "; " + std::string(info->hint);
        }
    }
    py::object error = cls(message);
    error.attr("code") = code;
    if (cls.is(VerifyErrorClass())) {
        error.attr("address") = address;
    }
    PyErr_SetObject(cls.ptr(), error.ptr());
    throw py::error_already_set();
}

// The flash layer with its options, on the process-wide link's chip or on a Device's Bridge;
// its calls run as library calls in that link's scope.
class Flash {
public:
    Flash(std::uint64_t size, bool clearProtection, bool verify, py::object progress, bool paced)
        : Flash(nullptr, size, clearProtection, verify, std::move(progress), paced) {}
    Flash(std::shared_ptr<BridgeLink> link, std::uint64_t size, bool clearProtection, bool verify,
          py::object progress, bool paced)
        : link_(std::move(link)),
          layer_(link_ ? Tarvik::SpiFlash(link_->bridge) : Tarvik::SpiFlash()),
          progress_(std::move(progress)) {
        options_.size = size;
        options_.clearProtection = clearProtection;
        options_.verify = verify;
        options_.paced = paced;
        if (!progress_.is_none()) {
            options_.progress = [this](SpiFlashPhase phase, std::uint64_t done,
                                       std::uint64_t total) {
                // The library runs without the interpreter lock (LibraryCall): Python runs
                // with it.
                const py::gil_scoped_acquire python;
                try {
                    return GoOnReturned(progress_(SpiFlashPhaseName(phase), done, total),
                                        "progress");
                } catch (...) {
                    HoldCallbackError(std::current_exception());
                    return false;
                }
            };
        }
    }

    py::dict Probe() {
        SpiFlashInfo info;
        Check(Serialised([&] { return layer_.Probe(&info, options_); }), "probing the flash");
        py::list erase;
        for (const SpiFlashEraseType& type : info.eraseTypes) {
            erase.append(type.size);
        }
        return py::dict(
            "jedec_id"_a = py::bytes(reinterpret_cast<const char*>(info.jedecId.data()), 3),
            "manufacturer"_a = info.manufacturer, "size"_a = info.size,
            "page_size"_a = info.pageSize, "erase_sizes"_a = erase,
            "address_bytes"_a = info.addressBytes, "four_byte"_a = FourByteName(info.fourByte),
            "sfdp"_a = info.sfdp, "protected"_a = info.blockProtected);
    }

    py::bytes Read(std::uint64_t offset, std::uint64_t length) {
        // The range is checked against the flash before any memory is taken for it.
        SpiFlashInfo info;
        Check(Serialised([&] { return layer_.Probe(&info, options_); }), "reading the flash");
        if (offset > info.size || length > info.size - offset) {
            Raise(ErrorClass(), Tarvik::ERR_FLASH_RANGE, "reading the flash");
        }
        std::string data(static_cast<std::size_t>(length), '\0');
        Check(Serialised([&] {
                  return layer_.Read(offset, reinterpret_cast<std::uint8_t*>(data.data()),
                                     static_cast<std::size_t>(length), options_);
              }),
              "reading the flash");
        return py::bytes(data);
    }

    py::dict Write(BytesArg data, std::uint64_t offset) {
        const Tarvik::ByteArray bytes = Bytes(data);
        SpiFlashWriteResult result;
        Check(Serialised([&] {
                  return layer_.Write(offset, bytes->data(), bytes->size(), options_, &result);
              }),
              "writing the flash");
        return ToDict(result);
    }

    py::dict Erase(std::uint64_t offset, std::optional<std::uint64_t> length) {
        SpiFlashWriteResult result;
        if (!length && offset == 0) {
            Check(Serialised([&] { return layer_.EraseChip(options_); }), "erasing the flash");
            result.verified = options_.verify;
            return ToDict(result);
        }
        std::uint64_t size = length.value_or(0);
        if (!length) {
            const py::dict info = Probe();
            size = info["size"].cast<std::uint64_t>() -
                   std::min<std::uint64_t>(offset, info["size"].cast<std::uint64_t>());
        }
        Check(Serialised([&] { return layer_.Erase(offset, size, options_, &result); }),
              "erasing the flash");
        return ToDict(result);
    }

    void Program(BytesArg data, std::uint64_t offset) {
        const Tarvik::ByteArray bytes = Bytes(data);
        Check(Serialised(
                  [&] { return layer_.Program(offset, bytes->data(), bytes->size(), options_); }),
              "programming the flash");
    }

    void Verify(BytesArg data, std::uint64_t offset) {
        const Tarvik::ByteArray bytes = Bytes(data);
        std::uint64_t difference = 0;
        const int result = Serialised([&] {
            return layer_.Verify(offset, bytes->data(), bytes->size(), options_, &difference);
        });
        if (result == Tarvik::ERR_FLASH_VERIFY) {
            Raise(VerifyErrorClass(), result, "the flash differs", difference);
        }
        Check(result, "verifying the flash");
    }

private:
    // Each call of the layer as one library call on its link (which the methods below name as
    // they would the process-wide link's).
    template <typename Call>
    int Serialised(Call&& call) {
        return link_ ? SerialisedOn(*link_, std::forward<Call>(call))
                     : Py::Serialised(std::forward<Call>(call));
    }

    static Tarvik::ByteArray Bytes(const BytesArg& data) {
        Tarvik::ByteArray bytes = BytesIn(data.object, "data");
        if (!bytes) {
            throw py::type_error("data must be a bytes-like object");
        }
        return bytes;
    }
    static void Check(int result, const std::string& what) {
        if (result != 0) {
            Raise(ErrorClass(), result, what);
        }
    }
    static py::dict ToDict(const SpiFlashWriteResult& r) {
        return py::dict("bytes_erased"_a = r.bytesErased, "bytes_programmed"_a = r.bytesProgrammed,
                        "bytes_skipped"_a = r.bytesSkipped, "verified"_a = r.verified);
    }

    std::shared_ptr<BridgeLink> link_;  // null: the process-wide link
    Tarvik::SpiFlash layer_;
    SpiFlashOptions options_;
    py::object progress_;
};

}  // namespace

void BindFlash(py::module_& flash) {
    const py::object builtins = py::module_::import("builtins");
    ErrorClass() =
        builtins
            .attr("type")("FlashError", py::make_tuple(builtins.attr("RuntimeError")),
                          py::dict("__module__"_a = "tarvik.flash",
                                   "__doc__"_a = "A flash operation failed; .code is the "
                                                 "library's return code."))
            .release();
    VerifyErrorClass() =
        builtins
            .attr("type")("FlashVerifyError", py::make_tuple(ErrorClass()),
                          py::dict("__module__"_a = "tarvik.flash",
                                   "__doc__"_a = "The flash does not hold the data; .address "
                                                 "is the first that differs."))
            .release();
    flash.attr("FlashError") = ErrorClass();
    flash.attr("FlashVerifyError") = VerifyErrorClass();

    py::class_<Flash>(
        flash, "SpiFlash",
        "The SPI NOR flash on the selected chip's bus (connect the link first, e.g. with "
        "DevIO(vid, pid)). Every call probes the flash (JEDEC ID, SFDP tables), sets the transfer "
        "size and mode it needs and restores them when it returns. Failures raise FlashError.")
        .def(py::init<std::uint64_t, bool, bool, py::object, bool>(), "size"_a = 0,
             "clear_protection"_a = false, "verify"_a = true, "progress"_a = py::none(),
             py::kw_only(), "paced"_a = false,
             "size: the flash's size in bytes for a flash without SFDP tables (0: found); "
             "clear_protection: clear block-protection bits instead of refusing; verify: read back "
             "what write and erase changed; progress: called as progress(phase, done, total) with "
             "phase 'read', 'erase', 'program' or 'verify'; returning False cancels (FlashError "
             "ERR_FLASH_CANCELLED), an exception it raises ends the call and is raised again; "
             "paced: poll each SPI chunk 4 ms after the previous answer, as plain transfers do "
             "(default: as soon as its bus time can have passed, about three times as fast).")
        .def("probe", &Flash::Probe,
             "What the flash is: a dict of jedec_id (bytes), manufacturer ('' if unknown), size, "
             "page_size, erase_sizes, address_bytes, four_byte, sfdp and protected.")
        .def("read", &Flash::Read, "offset"_a, "length"_a, "length bytes from offset, as bytes.")
        .def("write", &Flash::Write, "data"_a, "offset"_a = 0,
             "Makes the flash hold data at offset, keeping every other byte: compares first, "
             "erases only what must be, programs only pages that differ, verifies. Returns a dict "
             "of bytes_erased, bytes_programmed, bytes_skipped and verified. An interrupted write "
             "completes when called again.")
        .def("erase", &Flash::Erase, "offset"_a = 0, "length"_a = py::none(),
             "Erases [offset, offset + length) (blocks already erased are skipped, bytes outside "
             "are kept); without arguments the whole chip. Returns the dict that write returns.")
        .def("program", &Flash::Program, "data"_a, "offset"_a = 0,
             "Page programs data at offset without erasing (bits only go from 1 to 0).")
        .def("verify", &Flash::Verify, "data"_a, "offset"_a = 0,
             "Returns when the flash holds data at offset; raises FlashVerifyError otherwise.");
    flash.def(
        "_on_device",
        [](std::shared_ptr<BridgeLink> link, std::uint64_t size, bool clearProtection, bool verify,
           py::object progress, bool paced) {
            return std::make_unique<Flash>(std::move(link), size, clearProtection, verify,
                                           std::move(progress), paced);
        },
        "link"_a, "size"_a = 0, "clear_protection"_a = false, "verify"_a = true,
        "progress"_a = py::none(), py::kw_only(), "paced"_a = false,
        "A SpiFlash on a Device's own link (tarvik.Device.flash): the layer runs on that chip's "
        "Bridge, beside every other Device.");
}

}  // namespace Tarvik::Py
