"""tarvik.watch: chips of a simulated host as they arrive and depart, through iteration,
next() with a time-out, the descriptor (select and asyncio), and how a watch is closed."""

import asyncio
import select
import threading
import time

import pytest

import tarvik
from conftest import PID, VID
from tarvik.sim import SimHost


def test_present_chips_come_first_then_every_arrival_and_departure(sim):
    with tarvik.watch(VID, PID) as chips:
        assert chips.next(timeout=0) == tarvik.ChipEvent(
            "arrived", True, VID, PID, "TV000001", "sim://tarvik/0"
        )
        assert chips.next(timeout=0) is None
        sim.add_chip(VID, PID, serial="SN-2")
        sim.add_chip(VID, PID + 1)  # another product: not reported
        sim.unplug(0)
        events = [next(chips), next(chips)]
    assert [(e.kind, e.present, e.serial, e.path) for e in events] == [
        ("arrived", False, "SN-2", "sim://tarvik/1"),
        ("departed", False, "TV000001", "sim://tarvik/0"),
    ]
    assert events[0].arrived and not events[1].arrived
    assert chips.closed
    assert chips.fileno() == -1
    assert chips.next(timeout=0) is None
    assert list(chips) == []


def test_the_serial_number_and_present_choose_what_is_reported(sim):
    sim.add_chip(VID, PID, serial="WANTED")
    with tarvik.watch(VID, PID, serial="WANTED") as one:
        assert one.next(timeout=0).serial == "WANTED"
        assert one.next(timeout=0) is None
    with tarvik.watch(VID, PID, present=False) as changes:
        assert changes.next(timeout=0) is None
    with pytest.raises(ValueError):
        tarvik.watch(VID, 0x10000)


def test_the_descriptor_is_readable_while_events_wait(sim):
    with tarvik.watch(VID, PID, present=False) as chips:
        assert select.select([chips], [], [], 0)[0] == []
        threading.Timer(0.05, lambda: sim.unplug(0)).start()
        readable, _, _ = select.select([chips], [], [], 10)
        assert readable == [chips]
        assert chips.next(timeout=0).kind == "departed"
        assert select.select([chips], [], [], 0)[0] == []


def test_an_asyncio_loop_reads_events_as_they_come(sim):
    async def main():
        loop = asyncio.get_running_loop()
        got = asyncio.Queue()
        with tarvik.watch(VID, PID) as chips:
            def readable():
                event = chips.next(timeout=0)
                while event is not None:
                    got.put_nowait(event)
                    event = chips.next(timeout=0)

            loop.add_reader(chips.fileno(), readable)
            try:
                first = await asyncio.wait_for(got.get(), 10)
                loop.call_later(0.05, sim.unplug, 0)
                second = await asyncio.wait_for(got.get(), 10)
            finally:
                loop.remove_reader(chips.fileno())
        return first, second

    first, second = asyncio.run(main())
    assert (first.kind, first.present, second.kind) == ("arrived", True, "departed")


def test_close_on_another_thread_ends_an_iteration_that_waits(sim):
    chips = tarvik.watch(VID, PID, present=False)
    seen = []
    reader = threading.Thread(target=lambda: seen.extend(chips), daemon=True)
    reader.start()
    time.sleep(0.05)
    chips.close()
    reader.join(10)
    assert not reader.is_alive()
    assert seen == []


def test_a_watch_ends_with_an_error_when_its_host_goes():
    host = SimHost()
    host.add_chip(VID, PID)
    use = host.use()
    chips = tarvik.watch(VID, PID)
    use.restore()
    del use, host
    import gc

    gc.collect()
    assert chips.next(timeout=10).present
    with pytest.raises(tarvik.TarvikError) as failure:
        chips.next(timeout=10)
    assert failure.value.code == tarvik.ERR_WATCH_ENDED
    chips.close()


def test_the_asyncio_example_follows_chips_that_come_and_go(monkeypatch, capsys):
    import sys

    from conftest import import_example

    watch_chips = import_example("watch_chips")
    monkeypatch.setattr(sys, "argv", ["watch_chips.py"])
    assert watch_chips.main()
    lines = [line.split() for line in capsys.readouterr().out.splitlines()]
    assert lines == [
        ["was", "there", "BENCH-1", "sim://tarvik/0"],
        ["arrived", "BENCH-2", "sim://tarvik/1"],
        ["departed", "BENCH-1", "sim://tarvik/0"],
        ["arrived", "BENCH-1", "sim://tarvik/0"],
    ]
