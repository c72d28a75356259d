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

// Puts a tracing host in on construction and brings the earlier one back on Stop or destruction,
// whichever comes first. The sink lambda captures `this`, so the object must keep its address
// while host_ exists: copying is deleted and Python receives it through a unique_ptr.
class Trace {
public:
    explicit Trace(py::object sink) : sink_(std::move(sink)) {
        Tarvik::TracingHidHost::Sink lines;
        if (!sink_.is_none()) {
            lines = [this](std::string_view line) {
                // Building the str and calling sink_ both need the GIL, which the thread that
                // traces a report may not hold.
                py::gil_scoped_acquire gil;
                try {
                    sink_(py::str(line.data(), line.size()));
                } catch (...) {
                    // An exception from the sink is stored here instead of unwinding through the
                    // host that is tracing.
                    HoldCallbackError(std::current_exception());
                }
            };
        }
        Serialised([&] {
            host_ = std::make_unique<Tarvik::TracingHidHost>(Tarvik::CurrentHidHost(), lines);
            previous_ = Tarvik::UseHidHost(host_.get());
        });
        active_ = true;
    }
    ~Trace() { Stop(); }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // active_ lets stop(), `__exit__` and the destructor all run on one object while previous_ is
    // put back once.
    void Stop() {
        if (active_) {
            Released([this] { Tarvik::UseHidHost(previous_); });
            active_ = false;
        }
    }

private:
    py::object sink_;
    // Declared after sink_ and so destroyed before it, since the lambda inside uses sink_.
    std::unique_ptr<Tarvik::TracingHidHost> host_;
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
