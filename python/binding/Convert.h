// Python's kinds of values at the facade's boundary: str or None for text, bytes-like objects
// for in-arrays, writable buffers (bytearray) for out-arrays; and errors raised inside Python
// callbacks that the library called, held until the library has returned.
#pragma once

#include <tarvik/DevIO.h>

#include <pybind11/pybind11.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace Tarvik::Py {

namespace py = pybind11;
using Tarvik::ByteArray;
using Tarvik::Text;

// str -> UTF-16 code units (lone surrogates pass unchanged); None -> absent text. A str with a
// NUL character raises ValueError: the library's text ends at the first NUL.
Text TextFrom(py::handle object, const char* argument);
// UTF-16 code units -> str; absent text -> None.
py::object TextTo(const Text& text);

// Text that may be a password: its copy is wiped when the call is done.
class SecretText {
public:
    SecretText(py::handle object, const char* argument);
    ~SecretText();
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    const Text& Get() const { return text_; }

private:
    Text text_;
};

// A bytes-like object's bytes; None -> absent.
ByteArray BytesIn(py::handle object, const char* argument);

// A writable buffer that the facade fills: Copy() is what the facade is handed, CopyBack()
// writes the facade's array into the buffer in place. None -> absent (nothing written back).
class BytesOut {
public:
    BytesOut(py::handle object, const char* argument);
    ~BytesOut();
    BytesOut(const BytesOut&) = delete;
    BytesOut& operator=(const BytesOut&) = delete;
    ByteArray Copy() const;
    void CopyBack(const ByteArray& array);

private:
    bool present_ = false;
    Py_buffer view_{};
};

// What a Python callback returned, checked as the library needs it; a wrong type raises
// TypeError and a wrong value ValueError, each naming `callback` in a plain message.
// A byte: an int from 0 to 255.
std::uint8_t ByteReturned(py::handle value, const char* callback);
// Go on or stop: True or None go on, False stops.
bool GoOnReturned(py::handle value, const char* callback);

// Makes Ctrl-C (KeyboardInterrupt, or another exception a signal handler raises) stop a library
// call that blocks in an SPI transfer on the main thread: between the transfer's chunks and
// polls, at most every few milliseconds, the pending signals are handled; a handler's exception
// stops the transfer (a flash operation cancels as its progress callback would) and is raised
// once the call has returned. Set up once, at import.
void StopLibraryCallsOnSignals();

// A Python callback (an SPI peripheral, an answer edit) that the library calls must not throw
// through it: its error is kept here and raised once the library call has returned.
void HoldCallbackError(std::exception_ptr error);
void RaiseHeldCallbackError();

// One library call at a time in the process, as the library requires, and run without the
// interpreter lock, so that other Python threads go on while it blocks (a report's time-out, an
// SPI transfer's pauses). Whatever runs Python inside the call takes the lock back for that
// time: the simulated host (Sim.cpp) for each of its host operations, and with it every
// peripheral and answer edit it calls. A thread that finds a call in progress waits with the
// interpreter lock released; a callback that calls into the library again gets a RuntimeError.
// Arguments are converted before and results after the call, with the lock held.
class LibraryCall {
public:
    LibraryCall();
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

private:
    PyThreadState* released_ = nullptr;
};

// A call of a simulator method from Python. From a callback of a library call on the same thread
// it goes ahead (the simulator allows its callbacks to change it); on any other thread it waits,
// the interpreter lock released, until the library call in progress is over, so that no two
// threads are ever inside the simulator at once.
class SimulatorCall {
public:
    SimulatorCall();
    ~SimulatorCall();
    SimulatorCall(const SimulatorCall&) = delete;
    SimulatorCall& operator=(const SimulatorCall&) = delete;

private:
    bool locked_ = false;
};

// Runs `call` as one library call; then raises a held callback error, if any.
template <typename Call>
auto Serialised(Call&& call) {
    if constexpr (std::is_void_v<decltype(call())>) {
        {
            const LibraryCall exclusive;
            call();
        }
        RaiseHeldCallbackError();
    } else {
        auto result = [&] {
            const LibraryCall exclusive;
            return call();
        }();
        RaiseHeldCallbackError();
        return result;
    }
}

// Runs `release` (the end of a library object, which may release library state) as one library
// call where no exception may leave: during a callback of a call in progress on this thread it
// runs at once. Called with the interpreter lock held.
void Released(const std::function<void()>& release) noexcept;

// A library object as Python holds it: when Python lets go of it, its release runs through
// Released, so that it never overlaps a call on another thread. Handing an object that Python
// already holds back again keeps the holder Python has.
template <typename T>
std::shared_ptr<T> Owned(std::shared_ptr<T> object) {
    T* raw = object.get();
    return std::shared_ptr<T>(
        raw, [keep = std::move(object)](T*) mutable { Released([&keep] { keep.reset(); }); });
}

// Arguments and results that are taken or given as Python objects but show their kind in
// signatures and docstrings.
struct TextArg {
    py::object object;  // str or None
};
struct BytesArg {
    py::object object;  // any bytes-like object, or None
};
struct BufferArg {
    py::object object;  // a writable bytes-like object (bytearray), or None
};
struct TextResult {
    py::object object;  // str or None
};

}  // namespace Tarvik::Py

namespace pybind11::detail {

#define TARVIK_PY_OBJECT_CASTER(Type, shownAs)                                            \
    template <>                                                                           \
    struct type_caster<Tarvik::Py::Type> {                                                \
        PYBIND11_TYPE_CASTER(Tarvik::Py::Type, const_name(shownAs));                      \
        bool load(handle source, bool) {                                                  \
            value.object = reinterpret_borrow<object>(source);                            \
            return true;                                                                  \
        }                                                                                 \
        static handle cast(const Tarvik::Py::Type& source, return_value_policy, handle) { \
            return source.object.inc_ref();                                               \
        }                                                                                 \
    }

TARVIK_PY_OBJECT_CASTER(TextArg, "Optional[str]");
TARVIK_PY_OBJECT_CASTER(BytesArg, "Optional[Buffer]");
TARVIK_PY_OBJECT_CASTER(BufferArg, "Optional[bytearray]");
TARVIK_PY_OBJECT_CASTER(TextResult, "Optional[str]");

#undef TARVIK_PY_OBJECT_CASTER

}  // namespace pybind11::detail
