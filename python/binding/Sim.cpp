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
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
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

// pybind11 copies the bytes, so the result does not depend on the caller's buffer living on. The
// length is passed explicitly, which keeps zero bytes inside the data: a report of 64 bytes gives
// 64 bytes in Python even if its second byte is 0.
py::bytes AsBytes(const std::uint8_t* data, std::size_t size) {
    return py::bytes(reinterpret_cast<const char*>(data), size);
}

// Builds the Python objects while the caller still holds its SimulatorCall, so requests(),
// answers() and all_requests() each return a snapshot. Reports exchanged later do not appear in a
// list already handed out.
std::vector<py::bytes> AsBytesList(const std::vector<Report64>& reports) {
    std::vector<py::bytes> list;
    list.reserve(reports.size());
    for (const Report64& report : reports) {
        list.push_back(AsBytes(report.data(), report.size()));
    }
    return list;
}

// Widens char by char without decoding, which is right for ASCII only; a multi-byte UTF-8
// character would come out as several wrong code units. The callers here pass text that they build
// themselves. Text that comes from Python goes through TextFrom instead.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A simulator method as a Python method, called as one simulator call (see SimulatorCall).
template <auto Method, typename = decltype(Method)>
struct Guarded;
// The partial specialisation takes the member pointer's type apart, so that Call has the method's
// exact parameter and result types and pybind11 can derive the Python signature from it. An
// overloaded method has no single pointer type and needs a lambda in the binding, as add_chip has.
template <auto Method, typename Class, typename Result, typename... Args>
struct Guarded<Method, Result (Class::*)(Args...)> {
    static Result Call(Class& self, Args... args) {
        // Declared before the call so that it outlives it: a result returned by value is complete
        // before the guard ends. pybind11 has converted the arguments before Call is entered, so
        // that conversion lies outside the guard.
        const SimulatorCall access;
        return (self.*Method)(std::forward<Args>(args)...);
    }
};
// A pointer to a const method is a type of its own and would not match the specialisation above.
// Readers such as SimHost::NowMs come through here.
template <auto Method, typename Class, typename Result, typename... Args>
struct Guarded<Method, Result (Class::*)(Args...) const> {
    static Result Call(const Class& self, Args... args) {
        const SimulatorCall access;
        return (self.*Method)(std::forward<Args>(args)...);
    }
};

// A plain field as a property, read and written as simulator calls.
template <typename Owner, typename T>
void FieldProperty(py::class_<Owner>& cls, const char* name, T Owner::*field, const char* doc) {
    // The setter takes T by value, so pybind11 converts the Python value first and refuses one
    // that does not fit T with a TypeError, before the simulator is touched. The getter's return
    // type is deduced as a plain value, so the field is copied while the guard is held and no
    // reference to it escapes.
    cls.def_property(
        name,
        [field](const Owner& self) {
            const SimulatorCall access;
            return self.*field;
        },
        [field](Owner& self, T value) {
            const SimulatorCall access;
            self.*field = value;
        },
        doc);
}

// The hardware ID that a chip with these IDs shows, as the simulator gives it by default.
std::u16string HardwareIdFor(std::uint16_t vid, std::uint16_t pid) {
    // Each ID prints as at least four upper-case hex digits: 0x1234 and 0x00AB give
    // HID\VID_1234&PID_00AB. A 16-bit value cannot need more than four, so the text is always 21
    // characters and its terminator, within the 32 of the buffer.
    char id[32];
    std::snprintf(id, sizeof id, "HID\\VID_%04X&PID_%04X", vid, pid);
    return Ascii(id);
}

// A path of its own for a chip given a hardware ID but no path.
std::u16string CustomPath() {
    // Counts for the whole process and not per host, so two hosts do not hand out the same path:
    // the first ends in /1, the next in /2. The counter has no lock of its own; add_chip calls
    // this while its SimulatorCall is held.
    static int chips = 0;
    return Ascii("sim://tarvik/custom/" + std::to_string(++chips));
}

// A property of a fixed-size byte array: read as bytes, written from a bytes-like object of
// exactly that length.
template <typename Owner, std::size_t N>
void ByteArrayProperty(py::class_<Owner>& cls, const char* name,
                       std::array<std::uint8_t, N> Owner::*field, const char* doc) {
    // N is deduced from the field, so the length check follows the array's declaration. The
    // lambdas keep the name as a bare pointer for as long as the class exists, so pass a string
    // literal.
    cls.def_property(
        name,
        [field](const Owner& self) {
            const SimulatorCall access;
            return AsBytes((self.*field).data(), N);
        },
        [field, name](Owner& self, py::handle value) {
            // Conversion and length check come before the guard and before the first byte is
            // written. A value of the wrong length therefore leaves the old array whole, and the
            // copy below cannot run past either end.
            const Tarvik::ByteArray bytes = BytesIn(value, name);
            if (!bytes || bytes->size() != N) {
                throw py::value_error(std::string(name) + " takes exactly " + std::to_string(N) +
                                      " bytes");
            }
            const SimulatorCall access;
            std::copy(bytes->begin(), bytes->end(), (self.*field).begin());
        },
        doc);
}

// A property of a UTF-16 string: str both ways, code units unchanged.
void StringProperty(py::class_<ChipState>& cls, const char* name, std::u16string ChipState::*field,
                    const char* doc) {
    cls.def_property(
        name,
        [field](const ChipState& self) {
            // Copied under the guard and turned into a Python str after it, so the guard is held
            // no longer than the copy takes.
            std::u16string text;
            {
                const SimulatorCall access;
                text = self.*field;
            }
            return TextTo(text);
        },
        [field, name](ChipState& self, py::handle value) {
            // Every refusal happens before the field is assigned, so a failed assignment in Python
            // leaves the old string in place.
            const Tarvik::Text text = TextFrom(value, name);
            if (!text) {
                throw py::type_error(std::string(name) + " must be str");
            }
            const SimulatorCall access;
            self.*field = *text;
        },
        doc);
}

// An SPI peripheral written in Python: subclass tarvik.sim.SpiPeripheral and override
// exchange (and select, deselect when needed). The simulator calls it without the interpreter
// lock, which it takes.
class PySpiPeripheral : public SpiPeripheral {
public:
    // The macro looks for a Python method named select on the object and calls it; without one it
    // falls back to SpiPeripheral::Select. Hence a subclass that needs no chip-select handling can
    // leave select and deselect out. The macro's empty last argument means that the method takes
    // none.
    void Select() override {
        // Taken outside the try block so that the handler runs with the interpreter lock too: the
        // exception it passes on may own Python objects.
        const py::gil_scoped_acquire python;
        try {
            PYBIND11_OVERRIDE_NAME(void, SpiPeripheral, "select", Select, );
        } catch (...) {
            // A Python error must not unwind through the simulator and the library code that
            // called it. It is handed to HoldCallbackError, and the transfer goes on.
            HoldCallbackError(std::current_exception());
        }
    }
    std::uint8_t Exchange(std::uint8_t mosi) override {
        const py::gil_scoped_acquire python;
        try {
            const py::gil_scoped_acquire python;
            // Unlike select and deselect, exchange has no fallback: without an override there is
            // no MISO byte to give. The error is raised inside the try block, so it takes the same
            // way as one raised by the override itself.
            const py::function exchange = py::get_override(this, "exchange");
            if (!exchange) {
                throw std::runtime_error("a tarvik.sim.SpiPeripheral must override exchange");
            }
            return ByteReturned(exchange(mosi), "exchange");
        } catch (...) {
            HoldCallbackError(std::current_exception());
            // The simulator needs some byte to carry on with, so the rest of the transfer
            // completes with 0xFF for this position while the error is held.
            return kBusFloating;
        }
    }
    // Works as Select does, with deselect as the Python name.
    void Deselect() override {
        const py::gil_scoped_acquire python;
        try {
            PYBIND11_OVERRIDE_NAME(void, SpiPeripheral, "deselect", Deselect, );
        } catch (...) {
            HoldCallbackError(std::current_exception());
        }
    }
};

// A plain callable as the peripheral: called with each MOSI byte, returns the MISO byte. The
// simulator calls it without the interpreter lock, which it takes.
class CallablePeripheral : public SpiPeripheral {
public:
    explicit CallablePeripheral(py::function exchange) : exchange_(std::move(exchange)) {}
    ~CallablePeripheral() override {
        // The last shared_ptr to this object may be dropped on a thread that does not hold the
        // interpreter lock, and releasing the callable changes its reference count.
        py::gil_scoped_acquire gil;
        // Emptied here because the member itself is destroyed after this body, when the lock has
        // been given back. By then exchange_ is null and its destructor has no reference left to
        // drop.
        exchange_ = py::function();
    }
    std::uint8_t Exchange(std::uint8_t mosi) override {
        const py::gil_scoped_acquire python;
        try {
            // The callable gets the MOSI byte as an int. Whatever it returns goes through
            // ByteReturned inside the try block, so a bad return value ends up like an exception:
            // held, with 0xFF on the bus.
            return ByteReturned(exchange_(mosi), "the peripheral");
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
    // The raw pointer has to be read before the object is moved into the deleter below.
    auto* raw = peripheral.cast<SpiPeripheral*>();
    // This shared_ptr has a control block separate from pybind11's own holder, so its deleter must
    // not delete the peripheral; it only gives up the Python reference. Holding the Python object,
    // and not just the C++ one, is what keeps a subclass's overrides and attributes alive after
    // the script has dropped its last name for it.
    return std::shared_ptr<SpiPeripheral>(raw,
                                          [owner = std::move(peripheral)](SpiPeripheral*) mutable {
                                              py::gil_scoped_acquire gil;
                                              // Cleared under the lock because the deleter, and
                                              // owner with it, is destroyed later, possibly on a
                                              // thread without the lock. The lambda is mutable to
                                              // allow this assignment.
                                              owner = py::object();
                                          });
}

// The order of the tests decides how an object is used: a SpiPeripheral that also defines __call__
// is attached as a peripheral, and its __call__ is not used. Anything refused leaves the chip's
// present peripheral attached, since the error is raised before chip.Attach is called.
void Attach(SimChip& chip, py::object peripheral) {
    const SimulatorCall access;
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

// The simulated host as the library's host, in front of it. Its operations run as the library
// calls them, without the interpreter lock (the simulator has a lock of its own, and its Python
// peripherals and answer edits take the interpreter lock themselves), so that calls on
// different chips go on at once. It holds the simulator's Python object, since a Device's Bridge
// may go on using it after the host in use changed. Paced, the virtual time that an operation
// took is also waited for real, so that a program sees time pass as on a chip.
class SimFront final : public HidHost {
public:
    // sim_ points into the C++ object that the Python SimHost owns, so it is valid only while
    // owner_ holds that object. owner_ goes through HeldObject because the last user of this front
    // may let it go without the interpreter lock.
    SimFront(const py::object& owner, bool paced)
        : owner_(HeldObject(owner)), sim_(*owner.cast<SimHost*>()), paced_(paced) {}

    std::vector<Interface> ListHidInterfaces() override {
        return Paced([&] { return sim_.ListHidInterfaces(); });
    }
    std::vector<DeviceInfo> ListAllHidDevices() override {
        return Paced([&] { return sim_.ListAllHidDevices(); });
    }
    Handle Open(const std::u16string& path, Access access) override {
        return Paced([&] { return sim_.Open(path, access); });
    }
    Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override {
        return Paced([&] { return sim_.Write(handle, report, timeoutMs); });
    }
    Outcome Read(Handle handle, Report& report, unsigned timeoutMs) override {
        return Paced([&] { return sim_.Read(handle, report, timeoutMs); });
    }
    void Close(Handle handle) override {
        // Paced keeps the operation's result in a variable, which a void call cannot supply. The
        // lambdas here and in SleepMs therefore return a 0 that nobody reads.
        Paced([&] {
            sim_.Close(handle);
            return 0;
        });
    }
    void SleepMs(unsigned ms) override {
        Paced([&] {
            sim_.SleepMs(ms);
            return 0;
        });
    }
    bool Claim(Handle handle, const std::u16string& path) override {
        return Paced([&] { return sim_.Claim(handle, path); });
    }
    int Drain(Handle handle, unsigned quietMs) override {
        return Paced([&] { return sim_.Drain(handle, quietMs); });
    }
    // Serial number, last open error and watch go straight to the simulator, without a wait even
    // when the front is paced.
    bool SerialNumber(const std::u16string& path, std::u16string& serial) override {
        return sim_.SerialNumber(path, serial);
    }
    int LastOpenError() const override { return sim_.LastOpenError(); }
    // The simulator's own watch, which its plugging tells.
    std::unique_ptr<HidInterfaceWatch> WatchHidInterfaces() override {
        return sim_.WatchHidInterfaces();
    }

private:
    // Runs one operation and measures how far it moved the host's virtual clock. If NowUs() goes
    // from 5000 to 8000 during a read, the calling thread then sleeps 3000 microseconds before it
    // gets the result. If the operation throws, nothing is waited for.
    template <typename Operation>
    std::invoke_result_t<Operation> Paced(Operation operation) {
        if (!paced_) {
            return operation();
        }
        const std::uint64_t before = sim_.NowUs();
        auto result = operation();
        // The difference is unsigned, so it relies on the clock not going back between the two
        // readings; a step back would wrap round to an enormous sleep.
        const std::uint64_t tookUs = sim_.NowUs() - before;
        if (tookUs > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(tookUs));
        }
        return result;
    }

    // Declared before sim_ and released with the front. A Device's Bridge that shares the front
    // thus keeps the simulator alive too.
    std::shared_ptr<py::object> owner_;
    SimHost& sim_;
    bool paced_;
};

// Makes a simulated host the library's host until restore() or the end of a `with` block. The
// front before it is the host in use (HostInUse), which keeps it while the library or a Device
// may use it.
class HostUse {
public:
    // Everything that Restore needs is saved as the change is made: the Python object, the
    // library's host pointer and the front that owns what this pointer refers to. The local
    // shared_ptr keeps the new front alive from the moment the library gets its raw pointer until
    // HostInUse() takes it over.
    HostUse(py::module_ sim, py::object host, bool paced) : sim_(std::move(sim)) {
        previousOwner_ = sim_.attr("_host_in_use");
        auto front = std::make_shared<SimFront>(host, paced);
        // Never while the library talks to the host in use.
        Serialised([&] { previous_ = Tarvik::UseHidHost(front.get()); });
        // HostInUse() now owns the new front. The one it held before moves into previousFront_ and
        // is not released, because previous_ may point to it and Restore hands that pointer back
        // to the library.
        previousFront_ = std::exchange(HostInUse(), std::move(front));
        sim_.attr("_host_in_use") = std::move(host);
        active_ = true;
    }
    // Puts back what the constructor found, so nested uses have to be restored innermost first.
    // With A.use() and then B.use(), restoring B brings back A's front, and restoring A brings
    // back the host from before both. A second call does nothing, so an explicit restore() inside
    // a `with` block does no harm.
    void Restore() {
        if (!active_) {
            return;
        }
        // Never while the library talks to the host in use.
        Serialised([&] { Tarvik::UseHidHost(previous_); });
        // Comes after the library has been switched back: this assignment drops the simulated
        // front, which may be its last reference, and the library must no longer point to it by
        // then.
        HostInUse() = std::move(previousFront_);
        sim_.attr("_host_in_use") = previousOwner_;
        active_ = false;
    }

private:
    // The class has no destructor that restores: when the object from use() is simply discarded,
    // the simulated host stays in use, at the latest until the module's exit handler hands it
    // back. A destructor calling Restore would also run for the temporary that pybind11 moves into
    // the Python object, and so undo the use at once.
    py::module_ sim_;
    py::object previousOwner_;
    // A bare pointer for handing back to UseHidHost; it owns nothing. When it refers to a
    // simulated front, previousFront_ keeps that alive.
    HidHost* previous_ = nullptr;
    std::shared_ptr<HidHost> previousFront_;
    bool active_ = false;
};

// Exposes the chip's state as plain properties. Integers, flags, strings and byte arrays come back
// as copies, while the nested settings come back as references into the chip, so
// chip.state.usb.vid = 1 changes the chip itself.
void BindState(py::module_& sim) {
    py::class_<ChipSettingsCopy> chipSettings(sim, "ChipSettingsCopy",
                                              TARVIK_DOC_OF(ChipSettingsCopy));
    ByteArrayProperty(chipSettings, "pin_des", &ChipSettingsCopy::pinDes,
                      TARVIK_DOC(ChipSettingsCopy, pinDes));
    FieldProperty(chipSettings, "dflt_output", &ChipSettingsCopy::dfltOutput,
                  TARVIK_DOC(ChipSettingsCopy, dfltOutput));
    FieldProperty(chipSettings, "dflt_dir", &ChipSettingsCopy::dfltDir,
                  TARVIK_DOC(ChipSettingsCopy, dfltDir));
    FieldProperty(chipSettings, "options", &ChipSettingsCopy::options,
                  TARVIK_DOC(ChipSettingsCopy, options));
    FieldProperty(chipSettings, "access_ctrl", &ChipSettingsCopy::accessCtrl,
                  TARVIK_DOC(ChipSettingsCopy, accessCtrl));

    py::class_<SpiSettingsCopy> spiSettings(sim, "SpiSettingsCopy", TARVIK_DOC_OF(SpiSettingsCopy));
    FieldProperty(spiSettings, "bit_rate", &SpiSettingsCopy::bitRate,
                  TARVIK_DOC(SpiSettingsCopy, bitRate));
    FieldProperty(spiSettings, "idle_cs_val", &SpiSettingsCopy::idleCsVal,
                  TARVIK_DOC(SpiSettingsCopy, idleCsVal));
    FieldProperty(spiSettings, "active_cs_val", &SpiSettingsCopy::activeCsVal,
                  TARVIK_DOC(SpiSettingsCopy, activeCsVal));
    FieldProperty(spiSettings, "cs_to_data_dly", &SpiSettingsCopy::csToDataDly,
                  TARVIK_DOC(SpiSettingsCopy, csToDataDly));
    FieldProperty(spiSettings, "data_to_data_dly", &SpiSettingsCopy::dataToDataDly,
                  TARVIK_DOC(SpiSettingsCopy, dataToDataDly));
    FieldProperty(spiSettings, "data_to_cs_dly", &SpiSettingsCopy::dataToCsDly,
                  TARVIK_DOC(SpiSettingsCopy, dataToCsDly));
    FieldProperty(spiSettings, "txfer_size", &SpiSettingsCopy::txferSize,
                  TARVIK_DOC(SpiSettingsCopy, txferSize));
    FieldProperty(spiSettings, "spi_md", &SpiSettingsCopy::spiMd,
                  TARVIK_DOC(SpiSettingsCopy, spiMd));

    py::class_<UsbKeyParams> usb(sim, "UsbKeyParams", TARVIK_DOC_OF(UsbKeyParams));
    FieldProperty(usb, "vid", &UsbKeyParams::vid, TARVIK_DOC(UsbKeyParams, vid));
    FieldProperty(usb, "pid", &UsbKeyParams::pid, TARVIK_DOC(UsbKeyParams, pid));
    FieldProperty(usb, "pwr_options", &UsbKeyParams::pwrOptions,
                  TARVIK_DOC(UsbKeyParams, pwrOptions));
    FieldProperty(usb, "req_current", &UsbKeyParams::reqCurrent,
                  TARVIK_DOC(UsbKeyParams, reqCurrent));

    // Assigning a whole nested struct copies its fields into the chip: after state.usb = params,
    // later changes to params do not reach the chip. The struct classes are registered above so
    // that the docstrings generated here can show their Python names.
    py::class_<ChipState> state(sim, "ChipState", TARVIK_DOC_OF(ChipState));
    // The settings copies and USB parameters are live views; their fields are guarded.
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
    FieldProperty(state, "gpio_dir", &ChipState::gpioDir, TARVIK_DOC(ChipState, gpioDir));
    FieldProperty(state, "gpio_val", &ChipState::gpioVal, TARVIK_DOC(ChipState, gpioVal));
    FieldProperty(state, "gpio_inputs", &ChipState::gpioInputs, TARVIK_DOC(ChipState, gpioInputs));
    FieldProperty(state, "event_count", &ChipState::eventCount, TARVIK_DOC(ChipState, eventCount));
    FieldProperty(state, "bus_rel_ext_req", &ChipState::busRelExtReq,
                  TARVIK_DOC(ChipState, busRelExtReq));
    FieldProperty(state, "bus_owner", &ChipState::busOwner, TARVIK_DOC(ChipState, busOwner));
    FieldProperty(state, "status_byte9", &ChipState::statusByte9,
                  TARVIK_DOC(ChipState, statusByte9));
    FieldProperty(state, "passwd_attempts", &ChipState::passwdAttempts,
                  TARVIK_DOC(ChipState, passwdAttempts));
    FieldProperty(state, "access_granted", &ChipState::accessGranted,
                  TARVIK_DOC(ChipState, accessGranted));
}

void BindPeripherals(py::module_& sim) {
    // PySpiPeripheral is the class pybind11 creates for a Python subclass, and its virtual methods
    // lead back to the Python overrides. The bound methods call virtually, so exchange(mosi) on
    // any peripheral, be it a loopback, a flash or a subclass, runs that object's own version.
    py::class_<SpiPeripheral, PySpiPeripheral, std::shared_ptr<SpiPeripheral>>(
        sim, "SpiPeripheral",
        "What sits on a simulated chip's SPI bus. Subclass it and override exchange(mosi) -> "
        "miso; select() and deselect() mark a transaction's start and end.")
        .def(py::init<>())
        .def("select", &Guarded<&SpiPeripheral::Select>::Call, TARVIK_DOC(SpiPeripheral, Select))
        .def("exchange", &Guarded<&SpiPeripheral::Exchange>::Call, "mosi"_a,
             TARVIK_DOC(SpiPeripheral, Exchange))
        .def("deselect", &Guarded<&SpiPeripheral::Deselect>::Call,
             TARVIK_DOC(SpiPeripheral, Deselect));
    // SpiPeripheral must be registered before this class and SpiNorFlash, since pybind11 refuses a
    // base class that it does not know yet. Neither has a Python trampoline, so overrides in a
    // Python subclass of them are not called by the simulator.
    py::class_<SpiLoopback, SpiPeripheral, std::shared_ptr<SpiLoopback>>(sim, "SpiLoopback",
                                                                         TARVIK_DOC_OF(SpiLoopback))
        .def(py::init<>());

    py::class_<SpiNorFlash, SpiPeripheral, std::shared_ptr<SpiNorFlash>> flash(
        sim, "SpiNorFlash",
        "An SPI NOR flash; one SPI transaction is one command: READ_ID, READ, WRITE_ENABLE, "
        "WRITE_DISABLE, PAGE_PROGRAM (within one page; only clears bits), SECTOR_ERASE and the "
        "larger erases, chip erase, READ_STATUS (bit 0 busy, bit 1 write enabled, bits 2 to 5 "
        "block protection), write status (and with the common protection layout SR2 and SR3), "
        "SFDP tables, and above 16 MiB 4-byte addresses. "
        "Addresses are most significant byte first. The memory starts erased (0xFF).");
    flash
        .def(py::init([](std::size_t size, BytesArg jedecId, unsigned busyStatusReads, bool sfdp,
                         std::size_t pageSize, std::uint8_t status, bool fourByteOpcodes,
                         bool enterExitFourByte, const std::string& protection,
                         std::uint8_t status2, std::uint8_t status3, unsigned statusRegisters,
                         bool writeProtectPin, std::uint8_t quadEnableRequirement) {
                 SpiNorFlash::Config config;
                 // Zero needs a test of its own because 0 % 4096 is 0 and would pass as a whole
                 // number of sectors. 8192 is accepted as two sectors; 6000 leaves 1904 over and
                 // is refused.
                 if (size == 0 || size % SpiNorFlash::kSectorSize != 0 ||
                     size > SpiNorFlash::kMaxSize) {
                     throw py::value_error(
                         "size must be a whole number of 4096-byte sectors, at most 256 MiB");
                 }
                 // A power of two has a single bit set, so it shares none with the number below
                 // it: 256 & 255 is 0, whereas 300 & 299 is 296. Zero is tested apart, as 0 would
                 // pass the bit test.
                 if (pageSize == 0 || (pageSize & (pageSize - 1)) != 0 || pageSize > 4096) {
                     throw py::value_error("page_size must be a power of two up to 4096");
                 }
                 config.size = size;
                 // None keeps the ID that Config has by default. Given bytes must match the
                 // array's length exactly, so that the copy fills it and does not overrun it.
                 if (!jedecId.object.is_none()) {
                     const Tarvik::ByteArray id = BytesIn(jedecId.object, "jedec_id");
                     if (id->size() != config.jedecId.size()) {
                         throw py::value_error("jedec_id takes exactly 3 bytes");
                     }
                     std::copy(id->begin(), id->end(), config.jedecId.begin());
                 }
                 config.busyStatusReads = busyStatusReads;
                 config.sfdp = sfdp;
                 config.pageSize = pageSize;
                 config.status = status;
                 config.fourByteOpcodes = fourByteOpcodes;
                 config.enterExitFourByte = enterExitFourByte;
                 // Checked here because the choice below takes anything other than "common" as
                 // Legacy, so a misspelt name would otherwise pass unnoticed. The fields filled in
                 // so far belong to a local Config; when an argument is refused, no flash is
                 // created.
                 if (protection != "legacy" && protection != "common") {
                     throw py::value_error("protection must be 'legacy' or 'common'");
                 }
                 if (statusRegisters < 1 || statusRegisters > 3 || quadEnableRequirement > 7) {
                     throw py::value_error(
                         "status_registers must be 1 to 3, quad_enable_requirement 0 to 7");
                 }
                 config.protection = protection == "common" ? SpiNorFlash::Protection::Common
                                                            : SpiNorFlash::Protection::Legacy;
                 config.status2 = status2;
                 config.status3 = status3;
                 config.statusRegisters = statusRegisters;
                 config.writeProtectPin = writeProtectPin;
                 config.quadEnableRequirement = quadEnableRequirement;
                 return std::make_shared<SpiNorFlash>(config);
             }),
             "size"_a = SpiNorFlash::Config{}.size, "jedec_id"_a = py::none(),
             "busy_status_reads"_a = SpiNorFlash::Config{}.busyStatusReads, "sfdp"_a = true,
             "page_size"_a = SpiNorFlash::kPageSize, "status"_a = 0, "four_byte_opcodes"_a = true,
             "enter_exit_four_byte"_a = true, "protection"_a = "legacy", "status2"_a = 0,
             "status3"_a = 0, "status_registers"_a = SpiNorFlash::Config{}.statusRegisters,
             "write_protect_pin"_a = false,
             "quad_enable_requirement"_a = SpiNorFlash::Config{}.quadEnableRequirement,
             "size: bytes, whole sectors (above 16 MiB the flash takes 4-byte addresses, stored "
             "sparse); jedec_id: 3 bytes; busy_status_reads: status bytes that still show busy "
             "after a program or erase; sfdp: answers 0x5A with its parameter tables; page_size; "
             "status: SR1's protection bits at the start (legacy: BP0 to BP3 in bits 2 to 5, SRWD "
             "in 7); four_byte_opcodes and enter_exit_four_byte: the 4-byte address methods of a "
             "large flash; protection: 'legacy' or 'common' (BP0-BP2, TB, SEC, SRP0 in SR1; SRP1, "
             "QE, LB1-LB3, CMP in SR2; WPS in SR3); status2, status3: SR2 and SR3 at the start; "
             "status_registers: how many the common part has; write_protect_pin: WP# asserted; "
             "quad_enable_requirement: the code its SFDP tables give.")
        .def(
            "use_clock",
            [](SpiNorFlash& self, const SimHost& host) {
                const SimulatorCall access;
                // The clock gives microseconds: 25 ms on the host read as 25000. The lambda refers
                // to the host without owning it; the keep_alive<1, 2> below makes the flash's
                // Python object (argument 1) hold the host's (argument 2), so the reference stays
                // valid as long as that object lives.
                self.SetClock([&host] { return host.NowMs() * 1000; });
            },
            "host"_a, py::keep_alive<1, 2>(),
            "Busy times of program and erase pass on the host's virtual clock from now on.")
        .def_property_readonly("four_byte_mode", &Guarded<&SpiNorFlash::FourByteMode>::Call,
                               "True while 4-byte address mode is entered.")
        .def_property_readonly("erased_bytes", &Guarded<&SpiNorFlash::ErasedBytes>::Call,
                               "Bytes that the erases that took effect cleared.")
        .def_property(
            "memory",
            [](const SpiNorFlash& self) {
                // The memory can be large, so only the copy is made under the guard; building the
                // Python bytes from it comes afterwards.
                std::vector<std::uint8_t> bytes;
                {
                    const SimulatorCall access;
                    bytes = self.Memory().Bytes();
                }
                return AsBytes(bytes.data(), bytes.size());
            },
            [](SpiNorFlash& self, BytesArg value) {
                const Tarvik::ByteArray bytes = BytesIn(value.object, "memory");
                const SimulatorCall access;
                // The size is compared before anything is replaced, so the flash keeps both its
                // contents and its size when the value is refused. Assigning a slice in Python
                // does not work on this property: it returns immutable bytes, so change a
                // bytearray copy and assign the whole.
                if (!bytes || bytes->size() != self.Memory().size()) {
                    throw py::value_error("memory takes exactly the flash's size in bytes");
                }
                self.Memory() = Tarvik::Sim::FlashMemory(*bytes);
            },
            "The whole memory (a copy); assign bytes of the same size to set it.")
        .def_property_readonly("status", &Guarded<&SpiNorFlash::Status>::Call,
                               "The status register as the next status read would show it.")
        .def_property_readonly(
            "status_registers",
            [](const SpiNorFlash& self) {
                return py::make_tuple(self.StatusRegister(1), self.StatusRegister(2),
                                      self.StatusRegister(3));
            },
            "SR1, SR2 and SR3 as the next reads would show them (0 for a register it lacks).")
        .def("power_cycle", &SpiNorFlash::PowerCycle, TARVIK_DOC(SpiNorFlash, PowerCycle))
        .def("protected", &SpiNorFlash::Protected, "begin"_a, "end"_a,
             TARVIK_DOC(SpiNorFlash, Protected))
        .def_property_readonly("size", [](const SpiNorFlash& self) { return self.Settings().size; })
        .def_property_readonly("jedec_id",
                               [](const SpiNorFlash& self) {
                                   return AsBytes(self.Settings().jedecId.data(),
                                                  self.Settings().jedecId.size());
                               })
        .def_property_readonly("programs", &Guarded<&SpiNorFlash::Programs>::Call,
                               "Page programs that took effect.")
        .def_property_readonly("erases", &Guarded<&SpiNorFlash::Erases>::Call,
                               "Erases (of any size) that took effect.");
    // Set on the class as plain ints, the same form in which a Python peripheral receives its MOSI
    // byte. A test can therefore compare the two directly or put the constants into a transfer.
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
    // No constructor is bound: Python gets a SimChip from SimHost.chip(device), which returns a
    // reference into the host. The reference_internal policies keep the host alive as long as the
    // chip object, and the chip object as long as its state, so a script may keep just the state.
    py::class_<SimChip>(sim, "SimChip", TARVIK_DOC_OF(SimChip))
        .def_property_readonly(
            "state", [](SimChip& self) -> ChipState& { return self.State(); },
            py::return_value_policy::reference_internal, "The chip's state (a live view).")
        .def("power_cycle", &Guarded<&SimChip::PowerCycle>::Call, TARVIK_DOC(SimChip, PowerCycle))
        .def_property("busy_polls", &Guarded<&SimChip::BusyPolls>::Call,
                      &Guarded<&SimChip::SetBusyPolls>::Call,
                      "Polls that each SPI chunk stays busy for.")
        .def("queue_engine_status", &Guarded<&SimChip::QueueEngineStatus>::Call, "engine_status"_a,
             "An SPI engine status to answer at the next poll, before the normal ones.")
        .def("attach", &Attach, "peripheral"_a,
             "Puts a peripheral on the SPI bus: a SpiPeripheral (SpiLoopback, a subclass of your "
             "own), a callable taking the MOSI byte and returning the MISO byte, or None for a "
             "loopback.");
}

void BindHost(py::module_& sim) {
    // Has no Python constructor; SimHost.use() creates it. The host is switched in that call and
    // not in __enter__, which merely returns the object, so use() also works without a `with`
    // block.
    py::class_<HostUse>(sim, "HostUse",
                        "The simulated host in use by the library; restore() or the end of a "
                        "`with` block brings back the previous host.")
        .def("restore", &HostUse::Restore)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](HostUse& self, py::args) {
            self.Restore();
            // A false result lets an exception raised inside the `with` block go on to the caller
            // after the host has been restored.
            return false;
        });

    py::class_<SimHost>(sim, "SimHost", TARVIK_DOC_OF(SimHost))
        .def(py::init<>(), TARVIK_DOC(SimHost, SimHost))
        .def(
            "add_chip",
            [](SimHost& self, std::uint16_t vid, std::uint16_t pid, TextArg manufacturer,
               TextArg product, TextArg serial, TextArg path, TextArg hardwareId) {
                // Every text converted (and refused) before the chip is added.
                const Tarvik::Text chipPath = TextFrom(path.object, "path");
                const Tarvik::Text chipHardwareId = TextFrom(hardwareId.object, "hardware_id");
                // Pairs each optional text with the field it belongs to, so that one loop can set
                // whichever were given. The array is built before the guard is taken, which puts a
                // conversion error ahead of any change to the host.
                const std::tuple<Tarvik::Text, std::u16string ChipState::*> texts[] = {
                    {TextFrom(manufacturer.object, "manufacturer"), &ChipState::manufacturer},
                    {TextFrom(product.object, "product"), &ChipState::product},
                    {TextFrom(serial.object, "serial"), &ChipState::serial},
                };
                // The strings set before a watch hears of the chip.
                const auto prepare = [&texts](SimChip& chip) {
                    // A text that was not given is skipped and leaves what the new chip has by
                    // default. The lambda refers to the local array, so it must run during the
                    // AddChip call and not be kept for later.
                    for (const auto& [text, field] : texts) {
                        if (text) {
                            chip.State().*field = *text;
                        }
                    }
                };
                const SimulatorCall access;
                // Either a path or a hardware ID is enough to take the longer overload, which
                // needs both; the missing one is filled in. With only a path given for 0x1234 and
                // 0x00AB, the hardware ID becomes HID\VID_1234&PID_00AB. value_or has its argument
                // evaluated even when a path was given, so CustomPath's numbers are unique but may
                // skip.
                return chipPath || chipHardwareId
                           ? self.AddChip(vid, pid, chipPath.value_or(CustomPath()),
                                          chipHardwareId.value_or(HardwareIdFor(vid, pid)), prepare)
                           : self.AddChip(vid, pid, prepare);
            },
            "vid"_a, "pid"_a, py::kw_only(), "manufacturer"_a = py::none(),
            "product"_a = py::none(), "serial"_a = py::none(), "path"_a = py::none(),
            "hardware_id"_a = py::none(),
            "Plugs in a chip with these IDs (and strings, path, hardware ID when given); returns "
            "its device id.")
        .def(
            "add_interface",
            [](SimHost& self, TextArg hardwareId, TextArg path) {
                std::u16string id = TextFrom(hardwareId.object, "hardware_id").value_or(u"");
                std::u16string where = TextFrom(path.object, "path").value_or(u"");
                // Taken after both texts are converted, so a value that is refused leaves the host
                // without a new interface.
                const SimulatorCall access;
                return self.AddInterface(std::move(id), std::move(where));
            },
            "hardware_id"_a, "path"_a,
            "A HID interface without a chip: it takes writes and never answers.")
        .def("chip", &Guarded<&SimHost::Chip>::Call, "device"_a,
             py::return_value_policy::reference_internal, TARVIK_DOC(SimHost, Chip))
        .def(
            "path",
            [](const SimHost& self, int device) {
                // The path is copied under the guard and converted to Python text after it, as the
                // string properties of ChipState do.
                std::u16string path;
                {
                    const SimulatorCall access;
                    path = self.Path(device);
                }
                return TextResult{TextTo(path)};
            },
            "device"_a)
        .def("unplug", &Guarded<&SimHost::Unplug>::Call, "device"_a, TARVIK_DOC(SimHost, Unplug))
        .def(
            "plug",
            [](SimHost& self, int device, TextArg newPath) {
                // With no new path given, the empty optional goes on to Plug, which then uses the
                // old one. The conversion comes first, so a bad path leaves the device as it was.
                std::optional<std::u16string> path = TextFrom(newPath.object, "new_path");
                const SimulatorCall access;
                self.Plug(device, std::move(path));
            },
            "device"_a, "new_path"_a = py::none(),
            "Plugs the device in again, under its old path or a new one.")
        .def("plugged", &Guarded<&SimHost::Plugged>::Call, "device"_a, TARVIK_DOC(SimHost, Plugged))
        .def("hold_elsewhere", &Guarded<&SimHost::HoldElsewhere>::Call, "device"_a, "held"_a,
             TARVIK_DOC(SimHost, HoldElsewhere))
        .def(
            "set_open_error",
            [](SimHost& self, int device, int error) {
                if (error < 0) {
                    throw py::value_error("error is a system error number, 0 or more");
                }
                const SimulatorCall access;
                self.SetOpenError(device, error);
            },
            "device"_a, "error"_a, TARVIK_DOC(SimHost, SetOpenError))
        .def("set_enumeration_order", &Guarded<&SimHost::SetEnumerationOrder>::Call, "order"_a,
             TARVIK_DOC(SimHost, SetEnumerationOrder))
        .def("set_input_report_id", &Guarded<&SimHost::SetInputReportId>::Call, "device"_a,
             "report_id"_a)
        .def("set_transfer_cost_ms", &Guarded<&SimHost::SetTransferCostMs>::Call, "ms"_a,
             TARVIK_DOC(SimHost, SetTransferCostMs))
        .def(
            "set_link_timing",
            [](SimHost& self, std::optional<unsigned> frameUs) {
                const SimulatorCall access;
                // None is passed on as an empty optional, and a number becomes a LinkTiming with
                // that frame length in microseconds. Calling the method without an argument gives
                // LinkTiming{1000}, so None has to be written out.
                self.SetLinkTiming(frameUs ? std::optional(SimHost::LinkTiming{*frameUs})
                                           : std::nullopt);
            },
            "frame_us"_a = 1000, TARVIK_DOC(SimHost, SetLinkTiming))
        .def_property_readonly("now_us", &Guarded<&SimHost::NowUs>::Call,
                               TARVIK_DOC(SimHost, NowUs))
        .def("set_wall_clock", &Guarded<&SimHost::SetWallClock>::Call, "on"_a,
             TARVIK_DOC(SimHost, SetWallClock))
        .def("set_serials_known", &Guarded<&SimHost::SetSerialsKnown>::Call, "known"_a,
             TARVIK_DOC(SimHost, SetSerialsKnown))
        .def("fail_next", &Guarded<&SimHost::FailNext>::Call, "device"_a, "direction"_a,
             "outcome"_a, "count"_a = 1, TARVIK_DOC(SimHost, FailNext))
        .def(
            "edit_next_answers",
            [](SimHost& self, int device, py::function edit, int count) {
                const SimulatorCall access;
                self.EditNextAnswers(
                    device,
                    // Called, copied and let go without the interpreter lock.
                    [held = HeldObject(std::move(edit))](Report64& answer) {
                        const py::gil_scoped_acquire python;
                        try {
                            const py::object& edit = *held;
                            // A copy for the callback to work on. The real answer is overwritten
                            // only at the end, so an edit that raises halfway leaves the answer as
                            // the chip gave it.
                            py::bytearray editable(reinterpret_cast<const char*>(answer.data()),
                                                   answer.size());
                            edit(editable);
                            // A bytearray can change its length in place, for instance through
                            // append or del. The length has to be checked before the copy below,
                            // which takes the answer's full size and would read past the end of a
                            // shorter buffer.
                            if (PyByteArray_Size(editable.ptr()) !=
                                static_cast<Py_ssize_t>(answer.size())) {
                                throw py::value_error("an edited answer must stay 64 bytes long");
                            }
                            // Fetched after edit has run, because resizing a bytearray may move
                            // its storage and leave an earlier pointer dangling.
                            const char* edited = PyByteArray_AsString(editable.ptr());
                            std::copy_n(edited, answer.size(), answer.begin());
                        } catch (...) {
                            // The lambda runs inside a simulated transfer, so the error is held as
                            // in the SPI peripherals and the answer goes out unedited.
                            HoldCallbackError(std::current_exception());
                        }
                    },
                    count);
            },
            "device"_a, "edit"_a, "count"_a = 1,
            "The chip's next count answers are handed to edit as a bytearray of 64 bytes to "
            "change in place.")
        .def("drop_next_answers", &Guarded<&SimHost::DropNextAnswers>::Call, "device"_a,
             "count"_a = 1, TARVIK_DOC(SimHost, DropNextAnswers))
        .def("clear_faults", &Guarded<&SimHost::ClearFaults>::Call,
             TARVIK_DOC(SimHost, ClearFaults))
        .def(
            "requests",
            [](const SimHost& self, int device) {
                const SimulatorCall access;
                return AsBytesList(self.Requests(device));
            },
            "device"_a, TARVIK_DOC(SimHost, Requests))
        .def(
            "answers",
            [](const SimHost& self, int device) {
                const SimulatorCall access;
                return AsBytesList(self.Answers(device));
            },
            "device"_a, TARVIK_DOC(SimHost, Answers))
        .def(
            "all_requests",
            [](const SimHost& self) {
                const SimulatorCall access;
                return AsBytesList(self.AllRequests());
            },
            TARVIK_DOC(SimHost, AllRequests))
        .def("clear_events", &Guarded<&SimHost::ClearEvents>::Call,
             TARVIK_DOC(SimHost, ClearEvents))
        .def("sleeps", &Guarded<&SimHost::Sleeps>::Call, TARVIK_DOC(SimHost, Sleeps))
        .def("enumerations", &Guarded<&SimHost::Enumerations>::Call,
             TARVIK_DOC(SimHost, Enumerations))
        .def_property_readonly("now_ms", &Guarded<&SimHost::NowMs>::Call, "The virtual clock.")
        .def("open_handles", &Guarded<&SimHost::OpenHandles>::Call,
             TARVIK_DOC(SimHost, OpenHandles))
        .def_property_readonly("problems", &Guarded<&SimHost::Problems>::Call,
                               "Misuse of handles seen at the host seam; empty when all was well.")
        .def(
            "use",
            [](py::object self, bool paced) {
                // The import finds the submodule through sys.modules, where the module's
                // initialisation enters it as tarvik.sim. HostUse needs the module object because
                // it keeps the host in use as an attribute there.
                return HostUse(py::module_::import("tarvik.sim"), std::move(self), paced);
            },
            py::kw_only(), "paced"_a = false,
            "Makes this the library's host (the link then discovers here); returns a HostUse "
            "that restores the previous host, also as a `with` block. paced: the virtual time "
            "of each report, time-out and pause is also waited for real (without holding the "
            "interpreter lock), as on a chip.");
}

}  // namespace

// Called once while the extension module is set up. The enums come before BindHost so that the
// signatures generated for fail_next can name them in Python terms.
void BindSim(py::module_& sim) {
    py::enum_<HidHost::Access>(sim, "Access", TARVIK_DOC(HidHost, Access))
        .value("Write", HidHost::Access::Write)
        .value("Read", HidHost::Access::Read);
    py::enum_<HidHost::Outcome>(sim, "Outcome", TARVIK_DOC(HidHost, Outcome))
        .value("Completed", HidHost::Outcome::Completed)
        .value("TimedOut", HidHost::Outcome::TimedOut)
        .value("Failed", HidHost::Outcome::Failed)
        .value("Gone", HidHost::Outcome::Gone);
    // Must exist before the first use(): HostUse reads this attribute to remember the previous
    // host, and a missing one would raise an AttributeError. None stands for no simulated host in
    // use.
    sim.attr("_host_in_use") = py::none();
    BindState(sim);
    BindPeripherals(sim);
    BindChip(sim);
    BindHost(sim);
}

}  // namespace Tarvik::Py
