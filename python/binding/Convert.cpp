#include "Convert.h"

#include "base/SecureWipe.h"
#include "base/Utf.h"

#include <tarvik/ext/StopCheck.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Py {

namespace {
thread_local std::exception_ptr heldCallbackError;
// Whether this thread is inside a library call (then only its callbacks run), and inside a
// simulator call (then Python code that this thread runs during it, a release by the garbage
// collector say, may call the library without waiting for the simulator).
thread_local bool inLibraryCall = false;
thread_local bool inSimulatorCall = false;

// Library calls share the simulator; a simulator call made outside them has it alone. A
// simulator call that waits goes before library calls that come after it.
struct SimulatorGate {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;        // library calls in progress
    int waiting = 0;      // simulator calls waiting for them to end
    bool inside = false;  // a simulator call in progress
};
SimulatorGate gate;

py::type_error WrongType(const char* argument, const char* expected) {
    return py::type_error(std::string(argument) + " must be " + expected);
}
}  // namespace

Text TextFrom(py::handle object, const char* argument) {
    if (object.is_none()) {
        return std::nullopt;
    }
    if (!PyUnicode_Check(object.ptr())) {
        throw WrongType(argument, "str or None");
    }
    // A str is a sequence of code points, lone surrogates among them; each goes out as its
    // UTF-16 form, a surrogate as the one unit of its value.
    Py_UCS4* codePoints = PyUnicode_AsUCS4Copy(object.ptr());
    if (codePoints == nullptr) {
        throw py::error_already_set();
    }
    const auto count = static_cast<std::size_t>(PyUnicode_GetLength(object.ptr()));
    std::u16string text;
    text.reserve(2 * count);  // room for the longest form: the text is never moved in memory
    for (std::size_t i = 0; i < count; ++i) {
        char16_t units[2];
        text.append(units, Tarvik::detail::EncodeUtf16(codePoints[i], units));
    }
    // The copy is this function's alone; it may hold a password.
    Tarvik::detail::SecureWipe(codePoints, count * sizeof(Py_UCS4));
    PyMem_Free(codePoints);
    if (text.find(u'\0') != std::u16string::npos) {
        // The library takes text up to its first NUL: the rest would be dropped unseen.
        Tarvik::detail::SecureWipe(text.data(), text.size() * sizeof(char16_t));
        throw py::value_error(std::string(argument) + " must not contain NUL characters");
    }
    return text;
}

py::object TextTo(const Text& text) {
    if (!text) {
        return py::none();
    }
    // Each surrogate pair becomes its code point; a lone surrogate stays the code point of its
    // value, so that every code unit comes back as it was.
    std::vector<Py_UCS4> codePoints;
    codePoints.reserve(text->size());
    for (std::size_t i = 0; i < text->size();) {
        const Tarvik::detail::DecodedCodePoint decoded =
            Tarvik::detail::DecodeUtf16(text->data() + i, text->size() - i);
        codePoints.push_back(decoded.codePoint);
        i += decoded.length;
    }
    PyObject* decoded = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, codePoints.data(),
                                                  static_cast<Py_ssize_t>(codePoints.size()));
    if (decoded == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(decoded);
}

SecretText::SecretText(py::handle object, const char* argument)
    : text_(TextFrom(object, argument)) {}

SecretText::~SecretText() {
    if (text_) {
        Tarvik::detail::SecureWipe(text_->data(), text_->size() * sizeof(char16_t));
    }
}

ByteArray BytesIn(py::handle object, const char* argument) {
    if (object.is_none()) {
        return std::nullopt;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        throw WrongType(argument, "a bytes-like object or None");
    }
    const auto* bytes = static_cast<const std::uint8_t*>(view.buf);
    std::vector<std::uint8_t> copy(bytes, bytes + view.len);
    PyBuffer_Release(&view);
    return copy;
}

BytesOut::BytesOut(py::handle object, const char* argument) {
    if (object.is_none()) {
        return;
    }
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_WRITABLE) != 0) {
        PyErr_Clear();
        throw WrongType(argument, "a writable bytes-like object such as bytearray, or None");
    }
    present_ = true;
}

BytesOut::~BytesOut() {
    if (present_) {
        PyBuffer_Release(&view_);
    }
}

ByteArray BytesOut::Copy() const {
    if (!present_) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(view_.buf);
    return std::vector<std::uint8_t>(bytes, bytes + view_.len);
}

void BytesOut::CopyBack(const ByteArray& array) {
    if (!present_ || !array) {
        return;
    }
    const std::size_t n = std::min(array->size(), static_cast<std::size_t>(view_.len));
    std::copy_n(array->begin(), n, static_cast<std::uint8_t*>(view_.buf));
}

std::uint8_t ByteReturned(py::handle value, const char* callback) {
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        throw py::type_error(std::string(callback) + " must return an int from 0 to 255, not " +
                             Py_TYPE(value.ptr())->tp_name);
    }
    int overflow = 0;
    const long byte = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || byte < 0 || byte > 255) {
        throw py::value_error(std::string(callback) + " must return an int from 0 to 255, not " +
                              py::str(value).cast<std::string>());
    }
    return static_cast<std::uint8_t>(byte);
}

bool GoOnReturned(py::handle value, const char* callback) {
    if (value.is_none()) {
        return true;
    }
    if (!PyBool_Check(value.ptr())) {
        throw py::type_error(std::string(callback) + " must return True, False or None, not " +
                             Py_TYPE(value.ptr())->tp_name);
    }
    return value.ptr() == Py_True;
}

void HoldCallbackError(std::exception_ptr error) {
    if (!heldCallbackError) {
        heldCallbackError = error;
    }
}

void RaiseHeldCallbackError() {
    if (heldCallbackError) {
        std::exception_ptr error = heldCallbackError;
        heldCallbackError = nullptr;
        std::rethrow_exception(error);
    }
}

namespace {

// The stop check's state: the main thread's identity, whether this call's transfer was stopped
// already (the check then lets the rest of the call run: a flash operation's restoring of kept
// bytes and settings), and when the signals were last handled.
unsigned long mainThread = 0;
// Each thread's own (only the main thread's is used): calls on other threads begin and end
// while the main thread's runs.
thread_local bool stoppedThisCall = false;
std::chrono::steady_clock::time_point lastCheck;
// Often enough that an interrupt arrives within a small part of 100 ms, seldom enough that
// taking the interpreter lock costs the transfer nothing to speak of.
constexpr auto kCheckEvery = std::chrono::milliseconds(20);

bool StopForSignals() {
    if (PyThread_get_thread_ident() != mainThread || stoppedThisCall) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastCheck < kCheckEvery) {
        return false;
    }
    lastCheck = now;
    const py::gil_scoped_acquire python;
    if (PyErr_CheckSignals() == 0) {
        return false;
    }
    HoldCallbackError(std::make_exception_ptr(py::error_already_set()));
    stoppedThisCall = true;
    return true;
}

}  // namespace

void StopLibraryCallsOnSignals() {
    mainThread =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    Tarvik::Ext::SetStopCheck(&StopForSignals);
}

CallScope& ProcessScope() {
    static CallScope scope;
    return scope;
}

LibraryCall::LibraryCall(CallScope* scope) : scope_(scope) {
    if (inLibraryCall) {
        throw std::runtime_error("a callback called into the library during a library call");
    }
    released_ = PyEval_SaveThread();
    // The gate first, then the scope: a thread that waits at the gate holds no scope, so that a
    // release that a simulator call runs (the garbage collector's) finds its scope free.
    if (!inSimulatorCall) {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [] { return gate.waiting == 0 && !gate.inside; });
        ++gate.calls;
        gated_ = true;
    }
    if (scope_ != nullptr) {
        scope_->calls.lock();
    }
    inLibraryCall = true;
    stoppedThisCall = false;
}

LibraryCall::~LibraryCall() {
    inLibraryCall = false;
    if (scope_ != nullptr) {
        scope_->calls.unlock();
    }
    if (gated_) {
        const std::lock_guard<std::mutex> lock(gate.mutex);
        --gate.calls;
        gate.changed.notify_all();
    }
    PyEval_RestoreThread(released_);
}

void Released(CallScope& scope, const std::function<void()>& release) noexcept {
    if (inLibraryCall) {
        release();
        return;
    }
    const LibraryCall exclusive(&scope);
    release();
}

SimulatorCall::SimulatorCall() {
    if (inLibraryCall || inSimulatorCall) {
        return;  // a callback of this thread's library call, or a call inside one: allowed
    }
    const auto free = [] { return gate.calls == 0 && !gate.inside; };
    // The gate's lock is held only for moments, and never while the interpreter lock is waited
    // for: a wait releases the interpreter lock first and takes it back after the gate's.
    std::unique_lock<std::mutex> lock(gate.mutex);
    if (free()) {
        gate.inside = true;
    } else {
        ++gate.waiting;
        lock.unlock();
        const py::gil_scoped_release waitWithoutTheInterpreter;
        std::unique_lock<std::mutex> waiting(gate.mutex);
        gate.changed.wait(waiting, free);
        --gate.waiting;
        gate.inside = true;
    }
    gated_ = true;
    inSimulatorCall = true;
}

SimulatorCall::~SimulatorCall() {
    if (gated_) {
        inSimulatorCall = false;
        const std::lock_guard<std::mutex> lock(gate.mutex);
        gate.inside = false;
        gate.changed.notify_all();
    }
}

std::shared_ptr<Tarvik::HidHost>& HostInUse() {
    static std::shared_ptr<Tarvik::HidHost> host;
    return host;
}

namespace {
Tarvik::HidHost* systemHost = nullptr;
}  // namespace

void RememberSystemHost() { systemHost = &Tarvik::CurrentHidHost(); }

Tarvik::HidHost& SystemHost() { return *systemHost; }

std::shared_ptr<py::object> HeldObject(py::object object) {
    return std::shared_ptr<py::object>(new py::object(std::move(object)), [](py::object* held) {
        if (Py_IsInitialized() == 0) {
            held->release();  // the interpreter has ended, and its objects with it
            delete held;
            return;
        }
        const py::gil_scoped_acquire python;
        delete held;
    });
}

}  // namespace Tarvik::Py
