#include "Convert.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace TarvikPy {

namespace {
constexpr int kLittleEndian = -1;  // byte order argument of the UTF-16 codec functions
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
    auto encoded = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(object.ptr(), "utf-16-le", "surrogatepass"));
    if (!encoded) {
        throw py::error_already_set();
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    PyBytes_AsStringAndSize(encoded.ptr(), &data, &size);
    std::u16string text(static_cast<std::size_t>(size) / 2, u'\0');
    std::memcpy(text.data(), data, static_cast<std::size_t>(size));
    // The encoded copy is this function's alone; it may hold a password.
    Wipe(data, static_cast<std::size_t>(size));
    if (text.find(u'\0') != std::u16string::npos) {
        // The library takes text up to its first NUL: the rest would be dropped unseen.
        Wipe(text.data(), text.size() * sizeof(char16_t));
        throw py::value_error(std::string(argument) + " must not contain NUL characters");
    }
    return text;
}

py::object TextTo(const Text& text) {
    if (!text) {
        return py::none();
    }
    int byteOrder = kLittleEndian;
    PyObject* decoded = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text->data()),
                                              static_cast<Py_ssize_t>(text->size() * 2),
                                              "surrogatepass", &byteOrder);
    if (decoded == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(decoded);
}

SecretText::SecretText(py::handle object, const char* argument)
    : text_(TextFrom(object, argument)) {}

SecretText::~SecretText() {
    if (text_) {
        Wipe(text_->data(), text_->size() * sizeof(char16_t));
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

LibraryCall::LibraryCall() {
    if (callingThread == std::this_thread::get_id()) {
        throw std::runtime_error("a callback called into the library during a library call");
    }
    if (!libraryInUse.try_lock()) {
        const py::gil_scoped_release waitWithoutTheInterpreter;
        libraryInUse.lock();
    }
    callingThread = std::this_thread::get_id();
}

LibraryCall::~LibraryCall() {
    callingThread = std::thread::id();
    libraryInUse.unlock();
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

void Wipe(void* data, std::size_t size) {
    volatile auto* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

}  // namespace TarvikPy
