// tarvik._tarvik.ChipWatch: the library's chip watch, queued (the Pythonic tarvik.watch builds
// on it). Its waits run without the interpreter lock; starting it reads the host in use, so it
// runs as a library call.
#include "Bindings.h"
#include "Convert.h"
#include "Docstrings.h"

#include <tarvik/watch/ChipWatch.h>

#include <cstdint>
#include <memory>
#include <string>

namespace py = pybind11;

namespace Tarvik::Py {

void BindWatch(py::module_& m) {
    m.attr("CHIP_WATCH_POLL_MS") = Tarvik::kChipWatchPollMs;
    m.attr("CHIP_WATCH_QUEUE_LIMIT") = Tarvik::kChipWatchQueueLimit;
    // The holder is a shared_ptr to match the one the constructor below makes; the two have to
    // change together.
    py::class_<Tarvik::ChipWatch, std::shared_ptr<Tarvik::ChipWatch>>(m, "ChipWatch",
                                                                      TARVIK_DOC_OF(ChipWatch))
        .def(py::init([] { return Owned(std::make_shared<Tarvik::ChipWatch>()); }))
        .def(
            "start",
            [](Tarvik::ChipWatch& watch, std::uint16_t vid, std::uint16_t pid, bool present,
               const std::string& serial) {
                // vid and pid go to Start by themselves, while present and serial travel in the
                // options.
                Tarvik::ChipWatchOptions options;
                options.present = present;
                options.serial = serial;
                return Serialised([&] { return watch.Start(vid, pid, options); });
            },
            py::arg("vid"), py::arg("pid"), py::arg("present") = true, py::arg("serial") = "",
            "Starts watching (ChipWatch::Start with its options): 0, or a negative return code.")
        .def(
            "next",
            [](Tarvik::ChipWatch& watch, unsigned timeout_ms) -> py::object {
                Tarvik::ChipEvent event;
                int got = 0;
                {
                    // Only the wait itself runs in this inner block. The lock is back at its end,
                    // before the int or the tuple is built, since both are Python objects.
                    // Meanwhile other Python threads can run, for instance one that calls stop.
                    const py::gil_scoped_release released;
                    got = watch.Next(event, timeout_ms);
                }
                // Only a result of 1 means that event was filled in. Anything else, such as 0
                // after a timeout, goes back as a plain int, so the caller tells the two cases
                // apart by type.
                if (got != 1) {
                    return py::int_(got);
                }
                // The order of the fields is the one promised in the docstring below, and Python
                // code unpacks by position.
                return py::make_tuple(Tarvik::ChipEventKindName(event.kind), event.present,
                                      event.vid, event.pid, event.serial, event.path,
                                      event.dropped);
            },
            py::arg("timeout_ms"),
            "The next event as (kind, present, vid, pid, serial, path, dropped), kind "
            "'arrived' or 'departed'; else ChipWatch::Next's result: 0 when none came within "
            "timeout_ms, or a negative return code.")
        .def("descriptor", &Tarvik::ChipWatch::Descriptor, TARVIK_DOC(ChipWatch, Descriptor))
        .def(
            "stop",
            [](Tarvik::ChipWatch& watch) {
                // The return code is converted for Python after this lambda has returned, when the
                // guard has already taken the lock back.
                const py::gil_scoped_release released;
                return watch.Stop();
            },
            TARVIK_DOC(ChipWatch, Stop))
        .def("running", &Tarvik::ChipWatch::Running, TARVIK_DOC(ChipWatch, Running));
}

}  // namespace Tarvik::Py
