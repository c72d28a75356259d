// tarvik.sim: simulated chips behind the library's host seam. Names follow Python's style;
// the chip's state is plain data that tests read and change.
#include "Bindings.h"
#include "Convert.h"
#include "Docstrings.h"

#include <tarvik/sim/SimHost.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace Tarvik::Py {

namespace {

using namespace pybind11::literals;
using Tarvik::HidHost;
using Tarvik::Sim::ChipSettingsCopy;
using Tarvik::Sim::ChipState;
using Tarvik::Sim::Report64;
using Tarvik::Sim::SimChip;
using Tarvik::Sim::SimHost;
using Tarvik::Sim::SpiLoopback;
using Tarvik::Sim::SpiNorFlash;
using Tarvik::Sim::SpiPeripheral;
using Tarvik::Sim::SpiSettingsCopy;
using Tarvik::Sim::UsbKeyParams;

constexpr std::uint8_t kBusFloating = 0xFF;  // what MISO reads when the peripheral failed

py::bytes AsBytes(const std::uint8_t* data, std::size_t size) {
    return py::bytes(reinterpret_cast<const char*>(data), size);
}

std::vector<py::bytes> AsBytesList(const std::vector<Report64>& reports) {
    std::vector<py::bytes> list;
    list.reserve(reports.size());
    for (const Report64& report : reports) {
        list.push_back(AsBytes(report.data(), report.size()));
    }
    return list;
}

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The hardware ID that a chip with these IDs shows, as the simulator gives it by default.
std::u16string HardwareIdFor(std::uint16_t vid, std::uint16_t pid) {
    char id[32];
    std::snprintf(id, sizeof id, "HID\\VID_%04X&PID_%04X", vid, pid);
    return Ascii(id);
}

// A path of its own for a chip given a hardware ID but no path.
std::u16string CustomPath() {
    static int chips = 0;
    return Ascii("sim://tarvik/custom/" + std::to_string(++chips));
}

// A property of a fixed-size byte array: read as bytes, written from a bytes-like object of
// exactly that length.
template <typename Owner, std::size_t N>
void ByteArrayProperty(py::class_<Owner>& cls, const char* name,
                       std::array<std::uint8_t, N> Owner::*field, const char* doc) {
    cls.def_property(
        name, [field](const Owner& self) { return AsBytes((self.*field).data(), N); },
        [field, name](Owner& self, py::handle value) {
            const Tarvik::ByteArray bytes = BytesIn(value, name);
            if (!bytes || bytes->size() != N) {
                throw py::value_error(std::string(name) + " takes exactly " + std::to_string(N) +
                                      " bytes");
            }
            std::copy(bytes->begin(), bytes->end(), (self.*field).begin());
        },
        doc);
}

// A property of a UTF-16 string: str both ways, code units unchanged.
void StringProperty(py::class_<ChipState>& cls, const char* name, std::u16string ChipState::*field,
                    const char* doc) {
    cls.def_property(
        name, [field](const ChipState& self) { return TextTo(self.*field); },
        [field, name](ChipState& self, py::handle value) {
            const Tarvik::Text text = TextFrom(value, name);
            if (!text) {
                throw py::type_error(std::string(name) + " must be str");
            }
            self.*field = *text;
        },
        doc);
}

// An SPI peripheral written in Python: subclass tarvik.sim.SpiPeripheral and override
// exchange (and select, deselect when needed).
class PySpiPeripheral : public SpiPeripheral {
public:
    void Select() override {
        try {
            PYBIND11_OVERRIDE_NAME(void, SpiPeripheral, "select", Select, );
        } catch (...) {
            HoldCallbackError(std::current_exception());
        }
    }
    std::uint8_t Exchange(std::uint8_t mosi) override {
        try {
            PYBIND11_OVERRIDE_PURE_NAME(std::uint8_t, SpiPeripheral, "exchange", Exchange, mosi);
        } catch (...) {
            HoldCallbackError(std::current_exception());
            return kBusFloating;
        }
    }
    void Deselect() override {
        try {
            PYBIND11_OVERRIDE_NAME(void, SpiPeripheral, "deselect", Deselect, );
        } catch (...) {
            HoldCallbackError(std::current_exception());
        }
    }
};

// A plain callable as the peripheral: called with each MOSI byte, returns the MISO byte.
class CallablePeripheral : public SpiPeripheral {
public:
    explicit CallablePeripheral(py::function exchange) : exchange_(std::move(exchange)) {}
    ~CallablePeripheral() override {
        py::gil_scoped_acquire gil;
        exchange_ = py::function();
    }
    std::uint8_t Exchange(std::uint8_t mosi) override {
        try {
            return exchange_(mosi).cast<std::uint8_t>();
        } catch (...) {
            HoldCallbackError(std::current_exception());
            return kBusFloating;
        }
    }

private:
    py::function exchange_;
};

// The chip holds the peripheral by shared_ptr; the Python object that owns it (with its
// overrides) stays alive for as long as the chip holds it.
std::shared_ptr<SpiPeripheral> Held(py::object peripheral) {
    auto* raw = peripheral.cast<SpiPeripheral*>();
    return std::shared_ptr<SpiPeripheral>(raw,
                                          [owner = std::move(peripheral)](SpiPeripheral*) mutable {
                                              py::gil_scoped_acquire gil;
                                              owner = py::object();
                                          });
}

void Attach(SimChip& chip, py::object peripheral) {
    if (peripheral.is_none()) {
        chip.Attach(nullptr);
    } else if (py::isinstance<SpiPeripheral>(peripheral)) {
        chip.Attach(Held(std::move(peripheral)));
    } else if (PyCallable_Check(peripheral.ptr())) {
        chip.Attach(std::make_shared<CallablePeripheral>(peripheral.cast<py::function>()));
    } else {
        throw py::type_error("peripheral must be a tarvik.sim.SpiPeripheral, a callable or None");
    }
}

// Makes a simulated host the library's host until restore() or the end of a `with` block.
// While it is in use, the module holds a reference to it so that it cannot go away.
class HostUse {
public:
    HostUse(py::module_ sim, py::object host) : sim_(std::move(sim)) {
        previousOwner_ = sim_.attr("_host_in_use");
        previous_ = Tarvik::UseHidHost(host.cast<SimHost*>());
        sim_.attr("_host_in_use") = std::move(host);
        active_ = true;
    }
    void Restore() {
        if (!active_) {
            return;
        }
        Tarvik::UseHidHost(previous_);
        sim_.attr("_host_in_use") = previousOwner_;
        active_ = false;
    }

private:
    py::module_ sim_;
    py::object previousOwner_;
    HidHost* previous_ = nullptr;
    bool active_ = false;
};

void BindState(py::module_& sim) {
    py::class_<ChipSettingsCopy> chipSettings(sim, "ChipSettingsCopy",
                                              TARVIK_DOC_OF(ChipSettingsCopy));
    ByteArrayProperty(chipSettings, "pin_des", &ChipSettingsCopy::pinDes,
                      TARVIK_DOC(ChipSettingsCopy, pinDes));
    chipSettings
        .def_readwrite("dflt_output", &ChipSettingsCopy::dfltOutput,
                       TARVIK_DOC(ChipSettingsCopy, dfltOutput))
        .def_readwrite("dflt_dir", &ChipSettingsCopy::dfltDir,
                       TARVIK_DOC(ChipSettingsCopy, dfltDir))
        .def_readwrite("options", &ChipSettingsCopy::options, TARVIK_DOC(ChipSettingsCopy, options))
        .def_readwrite("access_ctrl", &ChipSettingsCopy::accessCtrl,
                       TARVIK_DOC(ChipSettingsCopy, accessCtrl));

    py::class_<SpiSettingsCopy>(sim, "SpiSettingsCopy", TARVIK_DOC_OF(SpiSettingsCopy))
        .def_readwrite("bit_rate", &SpiSettingsCopy::bitRate, TARVIK_DOC(SpiSettingsCopy, bitRate))
        .def_readwrite("idle_cs_val", &SpiSettingsCopy::idleCsVal,
                       TARVIK_DOC(SpiSettingsCopy, idleCsVal))
        .def_readwrite("active_cs_val", &SpiSettingsCopy::activeCsVal,
                       TARVIK_DOC(SpiSettingsCopy, activeCsVal))
        .def_readwrite("cs_to_data_dly", &SpiSettingsCopy::csToDataDly,
                       TARVIK_DOC(SpiSettingsCopy, csToDataDly))
        .def_readwrite("data_to_data_dly", &SpiSettingsCopy::dataToDataDly,
                       TARVIK_DOC(SpiSettingsCopy, dataToDataDly))
        .def_readwrite("data_to_cs_dly", &SpiSettingsCopy::dataToCsDly,
                       TARVIK_DOC(SpiSettingsCopy, dataToCsDly))
        .def_readwrite("txfer_size", &SpiSettingsCopy::txferSize,
                       TARVIK_DOC(SpiSettingsCopy, txferSize))
        .def_readwrite("spi_md", &SpiSettingsCopy::spiMd, TARVIK_DOC(SpiSettingsCopy, spiMd));

    py::class_<UsbKeyParams>(sim, "UsbKeyParams", TARVIK_DOC_OF(UsbKeyParams))
        .def_readwrite("vid", &UsbKeyParams::vid, TARVIK_DOC(UsbKeyParams, vid))
        .def_readwrite("pid", &UsbKeyParams::pid, TARVIK_DOC(UsbKeyParams, pid))
        .def_readwrite("pwr_options", &UsbKeyParams::pwrOptions,
                       TARVIK_DOC(UsbKeyParams, pwrOptions))
        .def_readwrite("req_current", &UsbKeyParams::reqCurrent,
                       TARVIK_DOC(UsbKeyParams, reqCurrent));

    py::class_<ChipState> state(sim, "ChipState", TARVIK_DOC_OF(ChipState));
    state.def_readwrite("chip_current", &ChipState::chipCurrent, TARVIK_DOC(ChipState, chipCurrent))
        .def_readwrite("chip_power_up", &ChipState::chipPowerUp, TARVIK_DOC(ChipState, chipPowerUp))
        .def_readwrite("spi_current", &ChipState::spiCurrent, TARVIK_DOC(ChipState, spiCurrent))
        .def_readwrite("spi_power_up", &ChipState::spiPowerUp, TARVIK_DOC(ChipState, spiPowerUp))
        .def_readwrite("usb", &ChipState::usb, TARVIK_DOC(ChipState, usb));
    StringProperty(state, "manufacturer", &ChipState::manufacturer,
                   TARVIK_DOC(ChipState, manufacturer));
    StringProperty(state, "product", &ChipState::product, TARVIK_DOC(ChipState, product));
    StringProperty(state, "serial", &ChipState::serial, TARVIK_DOC(ChipState, serial));
    ByteArrayProperty(state, "eeprom", &ChipState::eeprom, TARVIK_DOC(ChipState, eeprom));
    ByteArrayProperty(state, "password", &ChipState::password, TARVIK_DOC(ChipState, password));
    state.def_readwrite("gpio_dir", &ChipState::gpioDir, TARVIK_DOC(ChipState, gpioDir))
        .def_readwrite("gpio_val", &ChipState::gpioVal, TARVIK_DOC(ChipState, gpioVal))
        .def_readwrite("gpio_inputs", &ChipState::gpioInputs, TARVIK_DOC(ChipState, gpioInputs))
        .def_readwrite("event_count", &ChipState::eventCount, TARVIK_DOC(ChipState, eventCount))
        .def_readwrite("bus_rel_ext_req", &ChipState::busRelExtReq,
                       TARVIK_DOC(ChipState, busRelExtReq))
        .def_readwrite("bus_owner", &ChipState::busOwner, TARVIK_DOC(ChipState, busOwner))
        .def_readwrite("status_byte9", &ChipState::statusByte9, TARVIK_DOC(ChipState, statusByte9))
        .def_readwrite("passwd_attempts", &ChipState::passwdAttempts,
                       TARVIK_DOC(ChipState, passwdAttempts))
        .def_readwrite("access_granted", &ChipState::accessGranted,
                       TARVIK_DOC(ChipState, accessGranted));
}

void BindPeripherals(py::module_& sim) {
    py::class_<SpiPeripheral, PySpiPeripheral, std::shared_ptr<SpiPeripheral>>(
        sim, "SpiPeripheral",
        "What sits on a simulated chip's SPI bus. Subclass it and override exchange(mosi) -> "
        "miso; select() and deselect() mark a transaction's start and end.")
        .def(py::init<>())
        .def("select", &SpiPeripheral::Select, TARVIK_DOC(SpiPeripheral, Select))
        .def("exchange", &SpiPeripheral::Exchange, "mosi"_a, TARVIK_DOC(SpiPeripheral, Exchange))
        .def("deselect", &SpiPeripheral::Deselect, TARVIK_DOC(SpiPeripheral, Deselect));
    py::class_<SpiLoopback, SpiPeripheral, std::shared_ptr<SpiLoopback>>(sim, "SpiLoopback",
                                                                         TARVIK_DOC_OF(SpiLoopback))
        .def(py::init<>());

    py::class_<SpiNorFlash, SpiPeripheral, std::shared_ptr<SpiNorFlash>> flash(
        sim, "SpiNorFlash",
        "A small SPI NOR flash; one SPI transaction is one command: READ_ID, READ, WRITE_ENABLE, "
        "WRITE_DISABLE, PAGE_PROGRAM (within one page; only clears bits), SECTOR_ERASE, "
        "READ_STATUS (bit 0 busy, bit 1 write enabled). Addresses are 3 bytes, most significant "
        "first. The memory starts erased (0xFF).");
    flash
        .def(py::init([](std::size_t size, BytesArg jedecId, unsigned busyStatusReads) {
                 SpiNorFlash::Config config;
                 if (size == 0 || size % SpiNorFlash::kSectorSize != 0) {
                     throw py::value_error("size must be a whole number of 4096-byte sectors");
                 }
                 config.size = size;
                 if (!jedecId.object.is_none()) {
                     const Tarvik::ByteArray id = BytesIn(jedecId.object, "jedec_id");
                     if (id->size() != config.jedecId.size()) {
                         throw py::value_error("jedec_id takes exactly 3 bytes");
                     }
                     std::copy(id->begin(), id->end(), config.jedecId.begin());
                 }
                 config.busyStatusReads = busyStatusReads;
                 return std::make_shared<SpiNorFlash>(config);
             }),
             "size"_a = SpiNorFlash::Config{}.size, "jedec_id"_a = py::none(),
             "busy_status_reads"_a = SpiNorFlash::Config{}.busyStatusReads,
             "size: bytes, whole sectors; jedec_id: 3 bytes; busy_status_reads: status bytes "
             "that still show busy after a program or erase.")
        .def_property(
            "memory",
            [](const SpiNorFlash& self) {
                return AsBytes(self.Memory().data(), self.Memory().size());
            },
            [](SpiNorFlash& self, BytesArg value) {
                const Tarvik::ByteArray bytes = BytesIn(value.object, "memory");
                if (!bytes || bytes->size() != self.Memory().size()) {
                    throw py::value_error("memory takes exactly the flash's size in bytes");
                }
                self.Memory() = *bytes;
            },
            "The whole memory (a copy); assign bytes of the same size to set it.")
        .def_property_readonly("status", &SpiNorFlash::Status,
                               "The status register as the next status read would show it.")
        .def_property_readonly("size", [](const SpiNorFlash& self) { return self.Settings().size; })
        .def_property_readonly("jedec_id",
                               [](const SpiNorFlash& self) {
                                   return AsBytes(self.Settings().jedecId.data(),
                                                  self.Settings().jedecId.size());
                               })
        .def_property_readonly("programs", &SpiNorFlash::Programs,
                               "Page programs that took effect.")
        .def_property_readonly("erases", &SpiNorFlash::Erases, "Sector erases that took effect.");
    flash.attr("READ_ID") = SpiNorFlash::kReadId;
    flash.attr("READ") = SpiNorFlash::kRead;
    flash.attr("WRITE_ENABLE") = SpiNorFlash::kWriteEnable;
    flash.attr("WRITE_DISABLE") = SpiNorFlash::kWriteDisable;
    flash.attr("PAGE_PROGRAM") = SpiNorFlash::kPageProgram;
    flash.attr("SECTOR_ERASE") = SpiNorFlash::kSectorErase;
    flash.attr("READ_STATUS") = SpiNorFlash::kReadStatus;
    flash.attr("STATUS_WIP") = SpiNorFlash::kStatusWip;
    flash.attr("STATUS_WEL") = SpiNorFlash::kStatusWel;
    flash.attr("PAGE_SIZE") = SpiNorFlash::kPageSize;
    flash.attr("SECTOR_SIZE") = SpiNorFlash::kSectorSize;
}

void BindChip(py::module_& sim) {
    py::class_<SimChip>(sim, "SimChip", TARVIK_DOC_OF(SimChip))
        .def_property_readonly(
            "state", [](SimChip& self) -> ChipState& { return self.State(); },
            py::return_value_policy::reference_internal, "The chip's state (a live view).")
        .def("power_cycle", &SimChip::PowerCycle, TARVIK_DOC(SimChip, PowerCycle))
        .def_property("busy_polls", &SimChip::BusyPolls, &SimChip::SetBusyPolls,
                      "Polls that each SPI chunk stays busy for.")
        .def("queue_engine_status", &SimChip::QueueEngineStatus, "engine_status"_a,
             "An SPI engine status to answer at the next poll, before the normal ones.")
        .def("attach", &Attach, "peripheral"_a,
             "Puts a peripheral on the SPI bus: a SpiPeripheral (SpiLoopback, a subclass of your "
             "own), a callable taking the MOSI byte and returning the MISO byte, or None for a "
             "loopback.");
}

void BindHost(py::module_& sim) {
    py::class_<HostUse>(sim, "HostUse",
                        "The simulated host in use by the library; restore() or the end of a "
                        "`with` block brings back the previous host.")
        .def("restore", &HostUse::Restore)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](HostUse& self, py::args) {
            self.Restore();
            return false;
        });

    py::class_<SimHost>(sim, "SimHost", TARVIK_DOC_OF(SimHost))
        .def(py::init<>(), TARVIK_DOC(SimHost, SimHost))
        .def(
            "add_chip",
            [](SimHost& self, std::uint16_t vid, std::uint16_t pid, TextArg manufacturer,
               TextArg product, TextArg serial, TextArg path, TextArg hardwareId) {
                const Tarvik::Text chipPath = TextFrom(path.object, "path");
                const Tarvik::Text chipHardwareId = TextFrom(hardwareId.object, "hardware_id");
                const SimHost::DeviceId id =
                    chipPath || chipHardwareId
                        ? self.AddChip(vid, pid, chipPath.value_or(CustomPath()),
                                       chipHardwareId.value_or(HardwareIdFor(vid, pid)))
                        : self.AddChip(vid, pid);
                ChipState& state = self.Chip(id).State();
                for (auto [value, field, name] :
                     {std::tuple{manufacturer, &ChipState::manufacturer, "manufacturer"},
                      std::tuple{product, &ChipState::product, "product"},
                      std::tuple{serial, &ChipState::serial, "serial"}}) {
                    if (const Tarvik::Text text = TextFrom(value.object, name)) {
                        state.*field = *text;
                    }
                }
                return id;
            },
            "vid"_a, "pid"_a, py::kw_only(), "manufacturer"_a = py::none(),
            "product"_a = py::none(), "serial"_a = py::none(), "path"_a = py::none(),
            "hardware_id"_a = py::none(),
            "Plugs in a chip with these IDs (and strings, path, hardware ID when given); returns "
            "its device id.")
        .def(
            "add_interface",
            [](SimHost& self, TextArg hardwareId, TextArg path) {
                return self.AddInterface(TextFrom(hardwareId.object, "hardware_id").value_or(u""),
                                         TextFrom(path.object, "path").value_or(u""));
            },
            "hardware_id"_a, "path"_a,
            "A HID interface without a chip: it takes writes and never answers.")
        .def("chip", &SimHost::Chip, "device"_a, py::return_value_policy::reference_internal,
             TARVIK_DOC(SimHost, Chip))
        .def(
            "path",
            [](const SimHost& self, int device) { return TextResult{TextTo(self.Path(device))}; },
            "device"_a)
        .def("unplug", &SimHost::Unplug, "device"_a, TARVIK_DOC(SimHost, Unplug))
        .def(
            "plug",
            [](SimHost& self, int device, TextArg newPath) {
                self.Plug(device, TextFrom(newPath.object, "new_path"));
            },
            "device"_a, "new_path"_a = py::none(),
            "Plugs the device in again, under its old path or a new one.")
        .def("plugged", &SimHost::Plugged, "device"_a, TARVIK_DOC(SimHost, Plugged))
        .def("set_enumeration_order", &SimHost::SetEnumerationOrder, "order"_a,
             TARVIK_DOC(SimHost, SetEnumerationOrder))
        .def("set_input_report_id", &SimHost::SetInputReportId, "device"_a, "report_id"_a)
        .def("set_transfer_cost_ms", &SimHost::SetTransferCostMs, "ms"_a,
             TARVIK_DOC(SimHost, SetTransferCostMs))
        .def("fail_next", &SimHost::FailNext, "device"_a, "direction"_a, "outcome"_a, "count"_a = 1,
             TARVIK_DOC(SimHost, FailNext))
        .def(
            "edit_next_answers",
            [](SimHost& self, int device, py::function edit, int count) {
                self.EditNextAnswers(
                    device,
                    [edit](Report64& answer) {
                        try {
                            py::bytearray editable(reinterpret_cast<const char*>(answer.data()),
                                                   answer.size());
                            edit(editable);
                            if (PyByteArray_Size(editable.ptr()) !=
                                static_cast<Py_ssize_t>(answer.size())) {
                                throw py::value_error("an edited answer must stay 64 bytes long");
                            }
                            const char* edited = PyByteArray_AsString(editable.ptr());
                            std::copy_n(edited, answer.size(), answer.begin());
                        } catch (...) {
                            HoldCallbackError(std::current_exception());
                        }
                    },
                    count);
            },
            "device"_a, "edit"_a, "count"_a = 1,
            "The chip's next count answers are handed to edit as a bytearray of 64 bytes to "
            "change in place.")
        .def("drop_next_answers", &SimHost::DropNextAnswers, "device"_a, "count"_a = 1,
             TARVIK_DOC(SimHost, DropNextAnswers))
        .def("clear_faults", &SimHost::ClearFaults, TARVIK_DOC(SimHost, ClearFaults))
        .def(
            "requests",
            [](const SimHost& self, int device) { return AsBytesList(self.Requests(device)); },
            "device"_a, TARVIK_DOC(SimHost, Requests))
        .def(
            "answers",
            [](const SimHost& self, int device) { return AsBytesList(self.Answers(device)); },
            "device"_a, TARVIK_DOC(SimHost, Answers))
        .def(
            "all_requests", [](const SimHost& self) { return AsBytesList(self.AllRequests()); },
            TARVIK_DOC(SimHost, AllRequests))
        .def("clear_events", &SimHost::ClearEvents, TARVIK_DOC(SimHost, ClearEvents))
        .def("sleeps", &SimHost::Sleeps, TARVIK_DOC(SimHost, Sleeps))
        .def("enumerations", &SimHost::Enumerations, TARVIK_DOC(SimHost, Enumerations))
        .def_property_readonly("now_ms", &SimHost::NowMs, "The virtual clock.")
        .def("open_handles", &SimHost::OpenHandles, TARVIK_DOC(SimHost, OpenHandles))
        .def_property_readonly("problems", &SimHost::Problems,
                               "Misuse of handles seen at the host seam; empty when all was well.")
        .def(
            "use",
            [](py::object self) {
                return HostUse(py::module_::import("tarvik.sim"), std::move(self));
            },
            "Makes this the library's host (the link then discovers here); returns a HostUse "
            "that restores the previous host, also as a `with` block.");
}

}  // namespace

void BindSim(py::module_& sim) {
    py::enum_<HidHost::Access>(sim, "Access", TARVIK_DOC(HidHost, Access))
        .value("Write", HidHost::Access::Write)
        .value("Read", HidHost::Access::Read);
    py::enum_<HidHost::Outcome>(sim, "Outcome", TARVIK_DOC(HidHost, Outcome))
        .value("Completed", HidHost::Outcome::Completed)
        .value("TimedOut", HidHost::Outcome::TimedOut)
        .value("Failed", HidHost::Outcome::Failed)
        .value("Gone", HidHost::Outcome::Gone);
    sim.attr("_host_in_use") = py::none();
    BindState(sim);
    BindPeripherals(sim);
    BindChip(sim);
    BindHost(sim);
}

}  // namespace Tarvik::Py
