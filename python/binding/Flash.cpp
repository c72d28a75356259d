// tarvik.flash: the library's SPI flash layer for Python: bytes in and out, a progress callback,
// and FlashError (with the library's return code) on failure.
#include "Bindings.h"
#include "BridgeLink.h"
#include "Convert.h"

#include <tarvik/Protocol.h>
#include <tarvik/ReturnCodes.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/flash/SpiFlashLayout.h>
#include <tarvik/flash/SpiFlashPlan.h>
#include <tarvik/flash/SpiFlashProtection.h>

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
using Tarvik::SpiFlashProtection;
using Tarvik::SpiFlashRange;
using Tarvik::SpiFlashRegion;
using Tarvik::SpiFlashWriteResult;

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// This is called inside Serialised, where the interpreter lock is released, so it may touch C++
// values only. Order, overlaps and empty ranges pass through as given; checking them is left to
// the caller or the layer.
std::vector<SpiFlashRange> ToRanges(const Ranges& ranges) {
    std::vector<SpiFlashRange> out;
    for (const auto& [offset, length] : ranges) {
        out.push_back({offset, length});
    }
    return out;
}

// Builds Python objects, so it may run only with the interpreter lock held: callers use it after
// the library call has returned, not inside the Serialised lambda.
py::list FromRanges(const std::vector<SpiFlashRange>& ranges) {
    py::list out;
    for (const SpiFlashRange& r : ranges) {
        out.append(py::make_tuple(r.offset, r.length));
    }
    return out;
}

// The end of the last of the ranges: the least an image of them must hold.
std::uint64_t EndOf(const Ranges& ranges) {
    // The ranges may come in any order, so the largest end counts and not that of the last
    // element: (8192, 16) followed by (0, 4096) gives 8208. No ranges give 0. The sum must not
    // wrap, which Read ensures by checking each range against the flash's size first.
    std::uint64_t end = 0;
    for (const auto& [offset, length] : ranges) {
        end = std::max(end, offset + length);
    }
    return end;
}

const char* LockName(Tarvik::SpiFlashRegisterLock lock) {
    switch (lock) {
    case Tarvik::SpiFlashRegisterLock::None:
        return "none";
    case Tarvik::SpiFlashRegisterLock::WriteProtect:
        return "write-protect";
    case Tarvik::SpiFlashRegisterLock::UntilPowerUp:
        return "until-power-up";
    case Tarvik::SpiFlashRegisterLock::Permanent:
        return "permanent";
    case Tarvik::SpiFlashRegisterLock::Unknown:
        // Unknown shares the return after the switch, which also serves a value outside the
        // enumeration. Without a default label, a compiler can warn when a new enumerator is not
        // handled here.
        break;
    }
    return "unknown";
}

Tarvik::SpiFlashProtectLayout LayoutFrom(const std::string& name) {
    // Unlike the constructor of Flash, this does not take 'auto': only register values are decoded
    // here, and there is no JEDEC ID to choose a layout by. Once the check has passed, a single
    // comparison decides.
    if (name != "common" && name != "unknown") {
        throw py::value_error("layout must be 'common' or 'unknown'");
    }
    return name == "common" ? Tarvik::SpiFlashProtectLayout::Common
                            : Tarvik::SpiFlashProtectLayout::Unknown;
}

Tarvik::SpiFlashStatusRegisters RegistersFrom(const std::vector<int>& values) {
    // The count is bounded before the loop below uses it as an index into the value array. The
    // position in the list gives the register: [0x1C, 0x02] sets count to 2, with SR1 0x1C and SR2
    // 0x02.
    if (values.empty() || values.size() > 3) {
        throw py::value_error("registers takes SR1, and SR2 and SR3 where the part has them");
    }
    Tarvik::SpiFlashStatusRegisters registers;
    registers.count = static_cast<unsigned>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The values arrive as int so that -1 or 256 reaches this check and raises a ValueError
        // with a plain message; narrowed without it, 256 would silently become 0.
        if (values[i] < 0 || values[i] > 0xFF) {
            throw py::value_error("a status register holds 0 to 255");
        }
        registers.value[i] = static_cast<std::uint8_t>(values[i]);
    }
    return registers;
}

py::list RegistersTo(const Tarvik::SpiFlashStatusRegisters& registers) {
    py::list out;
    // Only the first count entries were read from the part or given by the caller, so the list's
    // length tells Python which registers there are.
    for (unsigned i = 0; i < registers.count; ++i) {
        out.append(registers.value[i]);
    }
    return out;
}

py::dict ProtectionDict(const SpiFlashProtection& p) {
    py::dict bits;
    for (const Tarvik::SpiFlashStatusBit& bit : p.bits) {
        bits[bit.name] = bit.set;
    }
    // None and (0, 0) mean different things: None when the layout cannot tell what is protected,
    // (0, 0) when it is known that nothing is. With a length of 0 the offset is set to 0 too, so
    // that an empty range has one form whatever offset came with it.
    py::object range = py::none();
    if (p.rangeKnown) {
        range = py::make_tuple(p.range.length > 0 ? p.range.offset : 0, p.range.length);
    }
    return py::dict(
        "layout"_a = p.layout == Tarvik::SpiFlashProtectLayout::Common ? "common" : "unknown",
        "registers"_a = RegistersTo(p.registers), "bits"_a = bits, "range"_a = range,
        "active"_a = p.active, "block_locks"_a = p.blockLocks, "register_lock"_a = LockName(p.lock),
        "quad_enable"_a = p.quadEnable);
}

// The keys name, offset and length are the ones RegionsFrom reads, so that the result of
// parse_layout can be given straight to select_regions or layout_text. A key renamed here must be
// renamed there.
py::list RegionsTo(const std::vector<SpiFlashRegion>& regions) {
    py::list out;
    for (const SpiFlashRegion& r : regions) {
        out.append(
            py::dict("name"_a = r.name, "offset"_a = r.range.offset, "length"_a = r.range.length));
    }
    return out;
}

// The reverse of RegionsTo. Further keys in a region are ignored, while a missing one raises
// KeyError. The order of the regions is kept.
std::vector<SpiFlashRegion> RegionsFrom(const py::iterable& regions) {
    std::vector<SpiFlashRegion> out;
    for (const py::handle item : regions) {
        const py::dict region = py::reinterpret_borrow<py::dict>(item);
        out.push_back(
            {region["name"].cast<std::string>(),
             {region["offset"].cast<std::uint64_t>(), region["length"].cast<std::uint64_t>()}});
    }
    return out;
}

// Unchanged is the fallback, so an enumerator added later would be shown as unchanged until it
// gets a case here.
const char* ChangeName(Tarvik::SpiFlashChange change) {
    return change == Tarvik::SpiFlashChange::Erased       ? "erased"
           : change == Tarvik::SpiFlashChange::Programmed ? "programmed"
                                                          : "unchanged";
}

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
    // Returned by reference so that BindFlash can fill it in. Until then the handle is null, so
    // both classes have to be made before anything can call Raise, which compares against the
    // verify class as well.
    static py::handle cls;
    return cls;
}
py::handle& VerifyErrorClass() {
    static py::handle cls;
    return cls;
}

[[noreturn]] void Raise(py::handle cls, int code, const std::string& what,
                        std::uint64_t address = 0) {
    // Null for a code that the library has no description of; the message then ends after the
    // number. Otherwise it reads as what was being done, the code, its name, its meaning and,
    // where there is one, a hint after a semicolon.
    const Tarvik::ReturnCodeInfo* info = Tarvik::DescribeReturnCode(code);
    std::string message = what + ": " + std::to_string(code);
    if (info != nullptr) {
        message += std::string(" ") + info->name + ": " + info->meaning;
        if (info->hint[0] != '\0') {
            message += "; " + std::string(info->hint);
        }
    }
    // The exception object is made here, not by setting a type and a text, because its attributes
    // have to be in place before Python code can catch it. This needs the interpreter lock, so
    // Raise must not be called inside a library call.
    py::object error = cls(message);
    error.attr("code") = code;
    // Tests for the class itself, so a plain FlashError carries no address attribute and the
    // address argument is ignored for it.
    if (cls.is(VerifyErrorClass())) {
        error.attr("address") = address;
    }
    // The error has to be pending in the interpreter before the throw: error_already_set takes the
    // pending error over when it is constructed, and pybind11 restores it when the call returns to
    // Python.
    PyErr_SetObject(cls.ptr(), error.ptr());
    throw py::error_already_set();
}

// A layout's refusal: FlashError with the parser's reason.
void CheckRegions(int result, const std::string& what, const std::string& why) {
    // A parser may fail without giving a reason; the message then goes from what was being done
    // straight to the code, with no empty part between two colons.
    if (result != 0) {
        Raise(ErrorClass(), result, why.empty() ? what : what + ": " + why);
    }
}

// The regions that `parse` finds in the bytes of `data`, as dicts; FlashError with its reason.
template <typename Parse>
py::list RegionsOf(const BytesArg& data, const char* argument, const std::string& what,
                   Parse parse) {
    const Tarvik::ByteArray bytes = BytesIn(data.object, argument);
    // BytesIn turns None into an absent array, which the parser call below would dereference. The
    // message names the Python argument, since functions with different argument names share this
    // template.
    if (!bytes) {
        throw py::type_error(std::string(argument) + " must be a bytes-like object");
    }
    std::vector<SpiFlashRegion> regions;
    std::string why;
    // parse fills why while CheckRegions' arguments are being evaluated. This works in any order
    // of evaluation because CheckRegions takes why by reference and reads it only after parse has
    // returned. The parser is handed memory and no link, so it runs outside any library call.
    CheckRegions(parse(bytes->data(), bytes->size(), &regions, &why), what, why);
    return RegionsTo(regions);
}

// The flash layer with its options, on the process-wide link's chip or on a Device's Bridge;
// its calls run as library calls in that link's scope.
class Flash {
public:
    // A null link selects the process-wide link, both for the layer that is constructed and for
    // the scope its calls run in.
    Flash(std::uint64_t size, bool clearProtection, bool verify, py::object progress,
          const std::string& protectLayout, bool restoreProtection, bool paced)
        : Flash(nullptr, size, clearProtection, verify, std::move(progress), protectLayout,
                restoreProtection, paced) {}
    // Members are initialised in the order they are declared, link_ first. By the time layer_ is
    // built the parameter has been moved from, so the layer has to take the bridge from the member
    // link_, not from link.
    Flash(std::shared_ptr<BridgeLink> link, std::uint64_t size, bool clearProtection, bool verify,
          py::object progress, const std::string& protectLayout, bool restoreProtection, bool paced)
        : link_(std::move(link)),
          layer_(link_ ? Tarvik::SpiFlash(link_->bridge) : Tarvik::SpiFlash()),
          progress_(std::move(progress)) {
        options_.restoreProtection = restoreProtection;
        // An unknown name is refused when the object is made, not at the first operation.
        // 'unknown', which decode_protection accepts, is no choice here.
        if (protectLayout != "auto" && protectLayout != "common") {
            throw py::value_error("protect_layout must be 'auto' or 'common'");
        }
        options_.protectLayout = protectLayout == "common" ? Tarvik::SpiFlashLayoutChoice::Common
                                                           : Tarvik::SpiFlashLayoutChoice::Auto;
        options_.size = size;
        options_.clearProtection = clearProtection;
        options_.verify = verify;
        options_.paced = paced;
        // With None the option stays unset, so an operation without a progress callback takes no
        // interpreter lock for one.
        if (!progress_.is_none()) {
            // The callback keeps a pointer to this object, so a Flash must stay at the address
            // where it was constructed; copying or moving one would leave the copy calling through
            // the old address.
            options_.progress = [this](SpiFlashPhase phase, std::uint64_t done,
                                       std::uint64_t total) {
                // The library runs without the interpreter lock (LibraryCall): Python runs
                // with it.
                const py::gil_scoped_acquire python;
                // The lock was taken outside the try block, so it is still held while the catch
                // block stores a Python exception. Wrong return types raise in GoOnReturned and
                // take the same path as an error in the callback itself.
                try {
                    return GoOnReturned(progress_(SpiFlashPhaseName(phase), done, total),
                                        "progress");
                } catch (...) {
                    // Nothing may be thrown through the library, so the error is kept and false
                    // asks the layer to cancel. On the process-wide link, Serialised raises the
                    // kept error before its result reaches Check, so the caller sees the
                    // callback's own exception and not a FlashError for the cancellation.
                    HoldCallbackError(std::current_exception());
                    return false;
                }
            };
        }
    }

    py::dict Probe() {
        SpiFlashInfo info;
        // Check gets the result once Serialised has returned, with the interpreter lock held
        // again. On failure it raises, so the dict below is built only from an info that the layer
        // has filled.
        Check(Serialised([&] { return layer_.Probe(&info, options_); }), "probing the flash");
        py::list erase;
        for (const SpiFlashEraseType& type : info.eraseTypes) {
            erase.append(type.size);
        }
        // The ID is given with its length, 3, so a zero byte in it does not end the bytes object
        // early.
        return py::dict(
            "jedec_id"_a = py::bytes(reinterpret_cast<const char*>(info.jedecId.data()), 3),
            "manufacturer"_a = info.manufacturer, "size"_a = info.size,
            "page_size"_a = info.pageSize, "erase_sizes"_a = erase,
            "address_bytes"_a = info.addressBytes, "four_byte"_a = FourByteName(info.fourByte),
            "sfdp"_a = info.sfdp, "protected"_a = info.blockProtected);
    }

    py::bytes Read(std::uint64_t offset, std::optional<std::uint64_t> length,
                   std::optional<Ranges> ranges) {
        // An offset of 0 cannot be told from the default, so read(0, ranges=...) is accepted. A
        // length is optional and is refused with ranges even when it is 0.
        if (ranges && (offset != 0 || length)) {
            throw py::value_error("give ranges, or offset and length, not both");
        }
        if (!ranges && !length) {
            throw py::type_error("read needs a length (or ranges)");
        }
        // The ranges are checked against the flash before any memory is taken for them.
        SpiFlashInfo info;
        Check(Serialised([&] { return layer_.Probe(&info, options_); }), "reading the flash");
        // Both forms become one list, so a single check covers them. Dereferencing length is valid
        // here: without ranges, the test above has already insisted on it.
        const Ranges wanted = ranges ? *ranges : Ranges{{offset, *length}};
        for (const auto& [first, bytes] : wanted) {
            // Compared by subtraction, because first + bytes could wrap: an offset of 2^64 - 1
            // with 2 bytes would add up to 1 and pass. The first test keeps the subtraction from
            // going below zero. On a flash of 0x100000 bytes, offset 0xFF000 leaves 0x1000, so a
            // length of 0x2000 is refused.
            if (first > info.size || bytes > info.size - first) {
                Raise(ErrorClass(), Tarvik::ERR_FLASH_RANGE, "reading the flash");
            }
        }
        if (ranges) {
            // The image starts at flash address 0, whatever the lowest range is: a single range
            // (4096, 16) gives 4112 bytes, of which the first 4096 keep the 0xFF they are filled
            // with here. A range far up in the flash therefore costs memory up to its end.
            std::string image(static_cast<std::size_t>(EndOf(*ranges)), '\xFF');
            Check(Serialised([&] {
                      return layer_.Read(ToRanges(*ranges),
                                         reinterpret_cast<std::uint8_t*>(image.data()),
                                         image.size(), options_);
                  }),
                  "reading the flash");
            return py::bytes(image);
        }
        // The layer fills a C++ string because it runs without the interpreter lock; the Python
        // bytes object is made from it afterwards, and only if the read succeeded.
        std::string data(static_cast<std::size_t>(*length), '\0');
        Check(Serialised([&] {
                  return layer_.Read(offset, reinterpret_cast<std::uint8_t*>(data.data()),
                                     data.size(), options_);
              }),
              "reading the flash");
        return py::bytes(data);
    }

    py::dict Write(BytesArg data, std::uint64_t offset, std::optional<Ranges> ranges) {
        // The conversion and the argument check come before the library call, because they touch
        // Python objects and may raise, and a bad argument should not reach the chip.
        const Tarvik::ByteArray bytes = Bytes(data);
        NoOffsetWithRanges(offset, ranges);
        SpiFlashWriteResult result;
        Check(Serialised([&] {
                  // The two forms index data differently. With ranges, data[4096] belongs at flash
                  // address 4096 and everything outside the ranges is left out; with an offset of
                  // 4096 it is data[0] that goes there.
                  return ranges ? layer_.Write(ToRanges(*ranges), bytes->data(), bytes->size(),
                                               options_, &result)
                                : layer_.Write(offset, bytes->data(), bytes->size(), options_,
                                               &result);
              }),
              "writing the flash");
        return ToDict(result);
    }

    py::dict Erase(std::uint64_t offset, std::optional<std::uint64_t> length,
                   std::optional<Ranges> ranges) {
        SpiFlashWriteResult result;
        // Ranges are dealt with first, so that a call with ranges and the default offset cannot
        // fall into the whole-chip case below.
        if (ranges) {
            if (offset != 0 || length) {
                throw py::value_error("give ranges, or offset and length, not both");
            }
            Check(Serialised([&] { return layer_.Erase(ToRanges(*ranges), options_, &result); }),
                  "erasing the flash");
            return ToDict(result);
        }
        // An offset of 0 without a length means the whole chip, so erase(0) does the same as
        // erase(). To erase only the start of the flash, a length must be given.
        if (!length && offset == 0) {
            Check(Serialised([&] { return layer_.EraseChip(options_); }), "erasing the flash");
            // EraseChip is handed no result to fill, so verified is taken from the option and the
            // counts and lists keep the values they start with.
            result.verified = options_.verify;
            return ToDict(result);
        }
        std::uint64_t size = length.value_or(0);
        // From a non-zero offset to the end of the flash, whose size takes a probe of its own to
        // learn. For a flash of 1048576 bytes, offset 1044480 gives 4096. Limiting the offset to
        // the size makes an offset past the end give 0 instead of wrapping to a huge length; the
        // layer then gets that offset as it was given.
        if (!length) {
            const py::dict info = Probe();
            size = info["size"].cast<std::uint64_t>() -
                   std::min<std::uint64_t>(offset, info["size"].cast<std::uint64_t>());
        }
        Check(Serialised([&] { return layer_.Erase(offset, size, options_, &result); }),
              "erasing the flash");
        return ToDict(result);
    }

    void Program(BytesArg data, std::uint64_t offset, std::optional<Ranges> ranges) {
        const Tarvik::ByteArray bytes = Bytes(data);
        NoOffsetWithRanges(offset, ranges);
        // The layer reports no counts for a plain program, so success is just a return without an
        // exception.
        Check(Serialised([&] {
                  return ranges ? layer_.Program(ToRanges(*ranges), bytes->data(), bytes->size(),
                                                 options_)
                                : layer_.Program(offset, bytes->data(), bytes->size(), options_);
              }),
              "programming the flash");
    }

    void Verify(BytesArg data, std::uint64_t offset, std::optional<Ranges> ranges) {
        const Tarvik::ByteArray bytes = Bytes(data);
        std::uint64_t difference = 0;
        NoOffsetWithRanges(offset, ranges);
        // The result is kept here and not passed straight to Check, because a difference is raised
        // as its own class with an address. Other failures, such as a cancelled call, go on to
        // Check and become a plain FlashError.
        const int result = Serialised([&] {
            return ranges
                       ? layer_.Verify(ToRanges(*ranges), bytes->data(), bytes->size(), options_,
                                       &difference)
                       : layer_.Verify(offset, bytes->data(), bytes->size(), options_, &difference);
        });
        // This has to come before Check, which would raise the base class for the same code and
        // lose the address. Only with this code is difference used.
        if (result == Tarvik::ERR_FLASH_VERIFY) {
            Raise(VerifyErrorClass(), result, "the flash differs", difference);
        }
        Check(result, "verifying the flash");
    }

    // The protection methods share one shape: the layer fills p during the library call, Check
    // raises if it failed, and only then is p turned into a dict, with the interpreter lock held.
    py::dict ReadProtection() {
        SpiFlashProtection p;
        Check(Serialised([&] { return layer_.ReadProtection(&p, options_); }),
              "reading the flash's status registers");
        return ProtectionDict(p);
    }

    py::dict SetProtection(std::uint64_t offset, std::uint64_t length) {
        SpiFlashProtection p;
        Check(Serialised([&] {
                  return layer_.SetProtection({offset, length}, options_, &p);
              }),
              "setting the protected range");
        return ProtectionDict(p);
    }

    py::dict ClearProtection() {
        SpiFlashProtection p;
        Check(Serialised([&] { return layer_.ClearProtection(options_, &p); }),
              "clearing the flash's protection");
        return ProtectionDict(p);
    }

    py::dict LockStatusRegister() {
        SpiFlashProtection p;
        Check(Serialised([&] { return layer_.LockStatusRegister(options_, &p); }),
              "locking the status registers");
        return ProtectionDict(p);
    }

    py::dict Plan(BytesArg data, const Ranges& ranges, std::optional<py::dict> link) {
        Tarvik::ByteArray bytes;
        // None is allowed here, unlike in Write: it asks for the plan of an erase and reaches the
        // layer as a null pointer with size 0. Bytes would raise TypeError for it, so it is called
        // only for real data.
        if (!data.object.is_none()) {
            bytes = Bytes(data);
        }
        Tarvik::SpiFlashPlan plan;
        Check(Serialised([&] {
                  return layer_.Plan(ToRanges(ranges), bytes ? bytes->data() : nullptr,
                                     bytes ? bytes->size() : 0, options_, &plan);
              }),
              "planning the change");
        py::list erase;
        for (const Tarvik::SpiFlashPlannedErase& e : plan.erase) {
            erase.append(py::make_tuple(e.block.offset, e.block.length));
        }
        std::vector<Tarvik::SpiFlashChangeRange> map;
        // Works on the finished plan in memory and needs no link, so it runs after the library
        // call, as the time estimate below does.
        Tarvik::SpiFlashChangeRanges(plan, &map);
        py::list changes;
        for (const Tarvik::SpiFlashChangeRange& c : map) {
            changes.append(py::make_tuple(c.range.offset, c.range.length, ChangeName(c.change)));
        }
        py::dict out("erase"_a = erase, "program"_a = FromRanges(plan.program),
                     "bytes_compared"_a = plan.bytesCompared, "bytes_erased"_a = plan.bytesErased,
                     "bytes_programmed"_a = plan.bytesProgrammed,
                     "bytes_unchanged"_a = plan.bytesUnchanged, "changes"_a = changes);
        // This parameter is the dict of costs from measure_link and has nothing to do with link_,
        // the chip's connection. It changes only the estimate, not the plan. It is read after the
        // flash has been compared, so a missing key raises KeyError only then.
        if (link) {
            Tarvik::SpiFlashLinkCost cost;
            cost.sessionUs = (*link)["session_us"].cast<double>();
            cost.transactionUs = (*link)["transaction_us"].cast<double>();
            cost.repeatUs = (*link)["repeat_us"].cast<double>();
            cost.pageUs = (*link)["page_us"].cast<double>();
            cost.byteUs = (*link)["byte_us"].cast<double>();
            Tarvik::SpiFlashEstimate e;
            Tarvik::SpiFlashEstimateTime(plan, cost, options_.verify, &e);
            // The layer counts in microseconds and the dict in seconds: 2500000 becomes 2.5. The
            // option verify goes into the estimate, so a Flash made with verify=False can get
            // another total for the same plan.
            out["estimate_s"] =
                py::dict("session"_a = e.sessionUs / 1e6, "read"_a = e.readUs / 1e6,
                         "erase"_a = e.eraseUs / 1e6, "program"_a = e.programUs / 1e6,
                         "verify"_a = e.verifyUs / 1e6, "total"_a = e.TotalUs() / 1e6);
        }
        return out;
    }

    py::dict MeasureLink(std::optional<py::function> clockUs) {
        Tarvik::SpiFlashLinkCost cost;
        std::function<std::uint64_t()> clock;
        // Without a Python clock the function stays empty, and the layer uses its own.
        if (clockUs) {
            // The layer calls this while the interpreter lock is released, so the lock is taken
            // for each reading. clockUs is captured by reference, so the function must not be used
            // after this method has returned.
            clock = [&clockUs] {
                const py::gil_scoped_acquire python;
                return (*clockUs)().cast<std::uint64_t>();
            };
        }
        Check(Serialised([&] { return layer_.MeasureLink(&cost, clock, options_); }),
              "measuring the link");
        return py::dict("session_us"_a = cost.sessionUs, "transaction_us"_a = cost.transactionUs,
                        "repeat_us"_a = cost.repeatUs, "page_us"_a = cost.pageUs,
                        "byte_us"_a = cost.byteUs);
    }

private:
    // Each call of the layer as one library call on its link (which the methods below name as
    // they would the process-wide link's).
    template <typename Call>
    int Serialised(Call&& call) {
        // This member hides the namespace's function of the same name, so the process-wide one has
        // to be called with its Py:: qualifier; without it the call would not reach the
        // namespace's function. Both branches give the layer's int return code.
        return link_ ? SerialisedOn(*link_, std::forward<Call>(call))
                     : Py::Serialised(std::forward<Call>(call));
    }

    static Tarvik::ByteArray Bytes(const BytesArg& data) {
        Tarvik::ByteArray bytes = BytesIn(data.object, "data");
        // Only None gives an absent array. The callers dereference the result without a further
        // test, so it has to be refused here.
        if (!bytes) {
            throw py::type_error("data must be a bytes-like object");
        }
        return bytes;
    }
    static void Check(int result, const std::string& what) {
        // Zero is success, and any other code raises. Since Raise makes Python objects, Check
        // belongs around a Serialised call, not inside its lambda.
        if (result != 0) {
            Raise(ErrorClass(), result, what);
        }
    }
    static py::dict ToDict(const SpiFlashWriteResult& r) {
        return py::dict("bytes_erased"_a = r.bytesErased, "bytes_programmed"_a = r.bytesProgrammed,
                        "bytes_skipped"_a = r.bytesSkipped, "verified"_a = r.verified,
                        "erased"_a = FromRanges(r.erased),
                        "programmed"_a = FromRanges(r.programmed));
    }
    // With ranges, data is an image by flash address.
    static void NoOffsetWithRanges(std::uint64_t offset, const std::optional<Ranges>& ranges) {
        // As in Read, an explicit offset of 0 looks like the default and passes. Any other would
        // leave unclear whether the image or the ranges were to be shifted.
        if (ranges && offset != 0) {
            throw py::value_error("with ranges, data is the image by flash address: no offset");
        }
    }

    // Members are destroyed in reverse order, so declaring the link first also means that it is
    // let go after the layer that runs on its bridge.
    std::shared_ptr<BridgeLink> link_;  // null: the process-wide link
    Tarvik::SpiFlash layer_;
    // Set in the constructor and not changed by the other methods, so every operation of one Flash
    // runs with the same options.
    SpiFlashOptions options_;
    py::object progress_;
};

}  // namespace

void BindFlash(py::module_& flash) {
    const py::object builtins = py::module_::import("builtins");
    // Calling type with a name, bases and a namespace makes a class as a class statement would.
    // release() gives the reference to the plain handle, which never drops it. This comes before
    // the functions are bound, since each of them may end in Raise.
    ErrorClass() =
        builtins
            .attr("type")("FlashError", py::make_tuple(builtins.attr("RuntimeError")),
                          py::dict("__module__"_a = "tarvik.flash",
                                   "__doc__"_a = "A flash operation failed; .code is the "
                                                 "library's return code."))
            .release();
    // Derived from FlashError, so an except clause for FlashError catches a failed verification
    // too. ErrorClass() must already be filled, as it is used as the base here.
    VerifyErrorClass() =
        builtins
            .attr("type")("FlashVerifyError", py::make_tuple(ErrorClass()),
                          py::dict("__module__"_a = "tarvik.flash",
                                   "__doc__"_a = "The flash does not hold the data; .address "
                                                 "is the first that differs."))
            .release();
    // The module gets references of its own. Raise uses the handles, so assigning another class to
    // these names in Python does not change what is raised.
    flash.attr("FlashError") = ErrorClass();
    flash.attr("FlashVerifyError") = VerifyErrorClass();

    // Flash is held by pybind11's default holder, a unique_ptr, which is what _on_device returns.
    // The order of the types in py::init has to match both the constructor and the list of
    // argument names after it.
    py::class_<Flash>(
        flash, "SpiFlash",
        "The SPI NOR flash on the selected chip's bus (connect the link first, e.g. with "
        "DevIO(vid, pid)). Every call probes the flash (JEDEC ID, SFDP tables), sets the transfer "
        "size and mode it needs and restores them when it returns. Failures raise FlashError.")
        .def(py::init<std::uint64_t, bool, bool, py::object, const std::string&, bool, bool>(),
             "size"_a = 0, "clear_protection"_a = false, "verify"_a = true,
             "progress"_a = py::none(), "protect_layout"_a = "auto", "restore_protection"_a = true,
             py::kw_only(), "paced"_a = false,
             "size: the flash's size in bytes for a flash without SFDP tables (0: found); "
             "clear_protection: clear the block protection that covers a change for it instead "
             "of refusing (restore_protection: and set it back afterwards); verify: read back "
             "what write and erase changed; progress: called as progress(phase, done, total) with "
             "phase 'read', 'erase', 'program' or 'verify'; returning False cancels (FlashError "
             "ERR_FLASH_CANCELLED), an exception it raises ends the call and is raised again; "
             "protect_layout: 'auto' (by the JEDEC ID) or 'common' (the common block-protection "
             "layout, whatever the ID); restore_protection: with clear_protection, set the "
             "protection back once the change is over; paced: poll each SPI chunk 4 ms after the "
             "previous answer, as plain transfers do (default: as soon as its bus time can have "
             "passed, about three times as fast).")
        .def("probe", &Flash::Probe,
             "What the flash is: a dict of jedec_id (bytes), manufacturer ('' if unknown), size, "
             "page_size, erase_sizes, address_bytes, four_byte, sfdp and protected.")
        .def("read", &Flash::Read, "offset"_a = 0, "length"_a = py::none(), py::kw_only(),
             "ranges"_a = py::none(),
             "length bytes from offset, as bytes; with ranges ([(offset, length), ...]) an image "
             "by flash address up to the end of the last range, 0xFF outside them.")
        .def("write", &Flash::Write, "data"_a, "offset"_a = 0, py::kw_only(),
             "ranges"_a = py::none(),
             "Makes the flash hold data at offset (with ranges: the image data by flash address, "
             "in those ranges only), keeping every other byte: compares first, erases only what "
             "must be, programs only pages that differ, verifies. Returns a dict of bytes_erased, "
             "bytes_programmed, bytes_skipped, verified, and erased and programmed (the blocks "
             "erased and the pages programmed, [(offset, length)]). An interrupted write "
             "completes when called again.")
        .def("erase", &Flash::Erase, "offset"_a = 0, "length"_a = py::none(), py::kw_only(),
             "ranges"_a = py::none(),
             "Erases [offset, offset + length) or the ranges (blocks already erased are skipped, "
             "bytes outside are kept); without arguments the whole chip. Returns the dict that "
             "write returns.")
        .def("program", &Flash::Program, "data"_a, "offset"_a = 0, py::kw_only(),
             "ranges"_a = py::none(),
             "Page programs data at offset (with ranges: the image data by flash address, in "
             "those ranges) without erasing (bits only go from 1 to 0).")
        .def("verify", &Flash::Verify, "data"_a, "offset"_a = 0, py::kw_only(),
             "ranges"_a = py::none(),
             "Returns when the flash holds data at offset (with ranges: data is an image by "
             "flash address, compared in the ranges only); raises FlashVerifyError otherwise.")
        .def("read_protection", &Flash::ReadProtection,
             "The status registers decoded: a dict of layout ('common' or 'unknown'), registers "
             "(SR1, and SR2 and SR3 where the part has them), bits (by name), range ((offset, "
             "length) protected, None where the layout cannot tell), active, block_locks, "
             "register_lock and quad_enable.")
        .def("set_protection", &Flash::SetProtection, "offset"_a, "length"_a,
             "Protects exactly [offset, offset + length) (length 0: nothing) with the common "
             "layout's bits, read back and checked; returns what read_protection returns. "
             "FlashError ERR_FLASH_PROTECT_RANGE for a range the layout cannot express "
             "(encode_protection names the nearest), ERR_FLASH_PROTECT_UNKNOWN for a part of an "
             "unknown layout. Quad enable is never changed.")
        .def("clear_protection", &Flash::ClearProtection,
             "Clears all protection (BP, TB, SEC, CMP, WPS, SRP0), read back and checked.")
        .def("lock_status_register", &Flash::LockStatusRegister,
             "Sets SRP0: the status registers cannot be written while WP# is low (with WP# tied "
             "low, for good).")
        .def("plan", &Flash::Plan, "data"_a = py::none(), py::kw_only(), "ranges"_a,
             "link"_a = py::none(),
             "Reads and compares what writing data (an image by flash address; None: erasing) "
             "into ranges would change, and changes nothing: a dict of erase ([(offset, length)] "
             "of each erase command), program (page runs), bytes_compared, bytes_erased, "
             "bytes_programmed, bytes_unchanged and changes ([(offset, length, 'erased' | "
             "'programmed' | 'unchanged')] by erase block); with link (from measure_link), "
             "estimate_s, the time of each phase and the total in seconds.")
        .def("measure_link", &Flash::MeasureLink, "clock_us"_a = py::none(),
             "What the link costs, timed by clock_us() (microseconds; default the system's "
             "steady clock) over transactions that change nothing: a dict of session_us, "
             "transaction_us, repeat_us, page_us and byte_us for plan(link=...).");

    // The lambda only adapts the pointer type: RegionsOf passes bytes as std::uint8_t, while the
    // layout parser takes char. The descriptor and FMAP finders match as they are and are passed
    // directly.
    flash.def(
        "parse_layout",
        [](BytesArg text) {
            return RegionsOf(text, "text", "reading the layout",
                             [](const std::uint8_t* bytes, std::size_t n,
                                std::vector<SpiFlashRegion>* regions, std::string* why) {
                                 return Tarvik::SpiFlashParseLayout(
                                     reinterpret_cast<const char*>(bytes), n, regions, why);
                             });
        },
        "text"_a,
        "The regions of a layout file's bytes (START:END NAME in hex, a line each) as a list of "
        "dicts of name, offset and length; FlashError ERR_FLASH_REGIONS with the reason.");
    flash.def(
        "find_descriptor",
        [](BytesArg image) {
            return RegionsOf(image, "image", "reading the flash descriptor",
                             Tarvik::SpiFlashFindDescriptor);
        },
        "image"_a, "The regions of the flash descriptor at the start of a PC firmware image.");
    flash.def(
        "find_fmap",
        [](BytesArg image) {
            return RegionsOf(image, "image", "finding the FMAP", Tarvik::SpiFlashFindFmap);
        },
        "image"_a, "The areas of the first valid FMAP in an image.");
    flash.def(
        "select_regions",
        [](const py::iterable& layout, const std::vector<std::string>& names,
           std::uint64_t flashSize) {
            std::vector<SpiFlashRange> ranges;
            std::string why;
            // The flash size is the caller's figure; no chip is asked for it. The resulting list
            // has the form that the ranges arguments of read, write, erase and verify take.
            CheckRegions(
                Tarvik::SpiFlashSelectRegions(RegionsFrom(layout), names, flashSize, &ranges, &why),
                "choosing regions", why);
            return FromRanges(ranges);
        },
        "layout"_a, "names"_a, "flash_size"_a,
        "The ranges [(offset, length)] of the regions named, joined, checked against the flash.");
    flash.def(
        "layout_text",
        [](const py::iterable& layout) {
            std::string text;
            // There is no reason text to pass on here, so a failure is reported with the code and
            // its description alone.
            CheckRegions(Tarvik::SpiFlashLayoutText(RegionsFrom(layout), &text),
                         "writing the layout", "");
            return text;
        },
        "layout"_a, "The regions in the layout file's form, which parse_layout reads back.");
    flash.def(
        "decode_protection",
        [](const std::vector<int>& registers, std::uint64_t size, const std::string& layout) {
            SpiFlashProtection p;
            const int result = Tarvik::SpiFlashDecodeProtection(RegistersFrom(registers),
                                                                LayoutFrom(layout), size, &p);
            // RegistersFrom and LayoutFrom raise for bad registers and layout names before the
            // decoder runs, so a failure that is left is reported as a bad size, with a ValueError
            // and not a FlashError.
            if (result != 0) {
                throw py::value_error("size must be at least 1");
            }
            return ProtectionDict(p);
        },
        "registers"_a, "size"_a, "layout"_a = "common",
        "Status registers ([SR1, SR2, SR3] as far as read) decoded by a layout ('common' or "
        "'unknown') at a flash size: what read_protection returns.");
    flash.def(
        "encode_protection",
        [](const std::vector<int>& registers, std::uint64_t size, std::uint64_t offset,
           std::uint64_t length) {
            Tarvik::SpiFlashProtectionEncoding e;
            const int result = Tarvik::SpiFlashEncodeProtection(RegistersFrom(registers), size,
                                                                {offset, length}, &e);
            if (result != 0) {
                Raise(ErrorClass(), result, "encoding the range");
            }
            // A range that the layout cannot express exactly is an answer here and not an error:
            // exact is False and inside and around offer the nearest ones. set_protection raises
            // for such a range.
            return py::dict("exact"_a = e.exact, "registers"_a = RegistersTo(e.registers),
                            "inside"_a = py::make_tuple(e.inside.offset, e.inside.length),
                            "around"_a = py::make_tuple(e.around.offset, e.around.length));
        },
        "registers"_a, "size"_a, "offset"_a, "length"_a,
        "The common layout's registers that protect [offset, offset + length), the others' bits "
        "kept: a dict of exact, registers, and without an exact one the nearest ranges inside "
        "and around it.");
    flash.def(
        "_on_device",
        [](std::shared_ptr<BridgeLink> link, std::uint64_t size, bool clearProtection, bool verify,
           py::object progress, const std::string& protectLayout, bool restoreProtection,
           bool paced) {
            // Made on the heap because the progress callback holds the object's address: handing
            // over the unique_ptr moves the pointer and leaves the Flash where it is. The shared
            // link keeps the Device's connection alive for as long as this Flash exists.
            return std::make_unique<Flash>(std::move(link), size, clearProtection, verify,
                                           std::move(progress), protectLayout, restoreProtection,
                                           paced);
        },
        "link"_a, "size"_a = 0, "clear_protection"_a = false, "verify"_a = true,
        "progress"_a = py::none(), "protect_layout"_a = "auto", "restore_protection"_a = true,
        py::kw_only(), "paced"_a = false,
        "A SpiFlash on a Device's own link (tarvik.Device.flash): the layer runs on that chip's "
        "Bridge, beside every other Device.");
}

}  // namespace Tarvik::Py
