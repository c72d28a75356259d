#include "Convert.h"

#include "base/SecureWipe.h"
#include "base/Utf.h"

#include <tarvik/ext/StopCheck.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Py {

namespace {
std::exception_ptr heldCallbackError;
std::mutex libraryInUse;
std::thread::id callingThread;  // read and written with the interpreter lock held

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
std::atomic<bool> stoppedThisCall{false};
std::chrono::steady_clock::time_point lastCheck;
// Often enough that an interrupt arrives within a small part of 100 ms, seldom enough that
// taking the interpreter lock costs the transfer nothing to speak of.
constexpr auto kCheckEvery = std::chrono::milliseconds(20);

bool StopForSignals() {
    if (PyThread_get_thread_ident() != mainThread || stoppedThisCall.load()) {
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
    stoppedThisCall.store(true);
    return true;
}

}  // namespace

void StopLibraryCallsOnSignals() {
    mainThread =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    Tarvik::Ext::SetStopCheck(&StopForSignals);
}

LibraryCall::LibraryCall() {
    if (callingThread == std::this_thread::get_id()) {
        throw std::runtime_error("a callback called into the library during a library call");
    }
    if (!libraryInUse.try_lock()) {
        const py::gil_scoped_release waitWithoutTheInterpreter;
        libraryInUse.lock();
    }
    callingThread = std::this_thread::get_id();
    stoppedThisCall.store(false);
    released_ = PyEval_SaveThread();
}

LibraryCall::~LibraryCall() {
    PyEval_RestoreThread(released_);
    callingThread = std::thread::id();
    libraryInUse.unlock();
}

void Released(const std::function<void()>& release) noexcept {
    if (callingThread == std::this_thread::get_id()) {
        release();
        return;
    }
    const LibraryCall exclusive;
    release();
}

SimulatorCall::SimulatorCall() {
    if (callingThread == std::this_thread::get_id()) {
        return;  // a callback of this thread's library call: the simulator allows it
    }
    if (!libraryInUse.try_lock()) {
        const py::gil_scoped_release waitWithoutTheInterpreter;
        libraryInUse.lock();
    }
    locked_ = true;
}

SimulatorCall::~SimulatorCall() {
    if (locked_) {
        libraryInUse.unlock();
    }
}

}  // namespace Tarvik::Py
