// tarvik.trace(): the library's tracing host over whichever host is in use, as a context
// manager. Lines go to a Python callable, or to standard error.
#include "Bindings.h"
#include "Convert.h"

#include <tarvik/TracingHidHost.h>

#include <memory>
#include <string_view>

namespace py = pybind11;

namespace Tarvik::Py {

namespace {

// The tracing host over the host in use, made the host in use until stop(). A Device opened
// meanwhile keeps talking through it (and its sink keeps its lines) until the Device closes: the
// tracing host, the host under it and the sink live as long as anything uses them.
class Trace {
public:
    explicit Trace(py::object sink) : previousHost_(HostInUse()) {
        Tarvik::TracingHidHost::Sink lines;
        if (!sink.is_none()) {
            lines = [held = HeldObject(std::move(sink))](std::string_view line) {
                const py::gil_scoped_acquire gil;
                try {
                    (*held)(py::str(line.data(), line.size()));
                } catch (...) {
                    HoldCallbackError(std::current_exception());
                }
            };
        }
        Serialised([&] {
            auto* tracing = new Tarvik::TracingHidHost(Tarvik::CurrentHidHost(), lines);
            host_ = std::shared_ptr<Tarvik::HidHost>(
                tracing, [under = previousHost_](Tarvik::HidHost* ended) { delete ended; });
            previous_ = Tarvik::UseHidHost(host_.get());
        });
        HostInUse() = host_;
        active_ = true;
    }
    ~Trace() { Stop(); }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    void Stop() {
        if (active_) {
            Released(ProcessScope(), [this] { Tarvik::UseHidHost(previous_); });
            HostInUse() = previousHost_;
            active_ = false;
        }
    }

private:
    std::shared_ptr<Tarvik::HidHost> previousHost_;
    std::shared_ptr<Tarvik::HidHost> host_;
    Tarvik::HidHost* previous_ = nullptr;
    bool active_ = false;
};

}  // namespace

void BindTrace(py::module_& m) {
    py::class_<Trace>(m, "Trace",
                      "Traces every report to and from the host in use; stop() or the end of a "
                      "`with` block brings back the untraced host.")
        .def("stop", &Trace::Stop)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Trace& self, py::args) {
            self.Stop();
            // False lets an exception raised in the `with` block carry on.
            return false;
        });
    m.def(
        "trace", [](py::object sink) { return std::make_unique<Trace>(std::move(sink)); },
        py::arg("sink") = py::none(),
        "Traces the library's reports from now on: each line (time stamp, handle, report in hex, "
        "password bytes masked) goes to sink(line), or to standard error when sink is None. "
        "Start it after the host it should wrap (e.g. inside `with sim.use():`), end it before.");
}

}  // namespace Tarvik::Py
