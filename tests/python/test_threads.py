"""Library calls run without the interpreter lock, so that other Python threads go on while a
call waits; and the faster SPI transfers chosen from Python."""

import threading
import time

import pytest

import tarvik
from conftest import PID, VID
from tarvik.sim import SimHost

CMD_GET_SPI_SETTINGS = 0x41
CMD_SPI_TXFER = 0x42


@pytest.fixture
def paced():
    """A chip behind a host that waits the virtual time of every report and time-out for real."""
    host = SimHost()
    host.add_chip(VID, PID)
    with host.use(paced=True):
        yield host
    assert host.problems == []


@pytest.fixture
def defaults():
    yield
    tarvik.set_spi_poll_policy(tarvik.SpiPollPolicy.DESCRIBED)
    tarvik.set_spi_sized_transfer(False)


class Ticker(threading.Thread):
    """Counts 1 ms ticks until stopped."""

    def __init__(self):
        super().__init__(daemon=True)
        self.ticks = 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            time.sleep(0.001)
            self.ticks += 1

    def stop(self):
        self.stopping.set()
        self.join(timeout=10)


def test_a_ticking_thread_keeps_ticking_during_a_call_that_waits_for_a_time_out(paced):
    io = tarvik.DevIO(VID, PID)
    assert io.Settings.GetConnectionStatus()
    paced.drop_next_answers(0)
    ticker = Ticker()
    ticker.start()
    start = paced.now_ms
    result = io.Functions.GetSpiBusCurOwner()  # waits out the 1000 ms read time-out
    ticker.stop()
    assert result == tarvik.ERR_REPORT_READ
    assert paced.now_ms - start == 1000
    # Idle, the ticker ticks some 900 times in that second; holding the interpreter lock for
    # the whole call would let it tick about once.
    assert ticker.ticks >= 50


def test_other_threads_run_during_a_call_and_see_the_simulator_before_or_after_it(paced):
    io = tarvik.DevIO(VID, PID)
    assert io.Settings.GetConnectionStatus()
    paced.chip(0).state.spi_current.txfer_size = 240  # four chunks, 4 ms before every poll
    paced.clear_events()
    seen = []
    done = threading.Event()
    ticker = Ticker()

    def watch():
        while not done.is_set():
            seen.append(paced.requests(0))  # waits while a call is in progress
            time.sleep(0.0005)

    watcher = threading.Thread(target=watch)
    ticker.start()
    watcher.start()
    tx = bytes(range(240))
    rx = bytearray(240)
    assert io.Functions.TxferSpiData(tx, rx) == 0
    done.set()
    watcher.join(timeout=10)
    ticker.stop()
    assert rx == tx
    final = paced.requests(0)
    assert len(final) > 8
    assert all(snapshot in ([], final) for snapshot in seen)
    assert ticker.ticks >= 1  # some 20 ms of pauses, waited without the interpreter lock


def test_the_fast_poll_policy_and_the_sized_transfer_from_python(connected, sim, chip, defaults):
    assert tarvik.get_spi_poll_policy() == tarvik.SpiPollPolicy.DESCRIBED
    assert not tarvik.get_spi_sized_transfer()
    chip.busy_polls = 0
    chip.state.spi_current.txfer_size = 4
    tx, rx = bytes([1, 2, 3, 4]), bytearray(4)

    assert connected.Functions.TxferSpiData(tx, rx) == 0
    assert sim.sleeps() == [4]

    assert tarvik.set_spi_poll_policy(tarvik.SpiPollPolicy.FAST) == 0
    assert tarvik.set_spi_sized_transfer(True) == 0
    assert tarvik.get_spi_poll_policy() == tarvik.SpiPollPolicy.FAST
    assert tarvik.get_spi_sized_transfer()
    sim.clear_events()
    assert connected.Functions.TxferSpiData(tx, rx) == 0
    assert rx == tx
    assert sim.sleeps() == []
    # The size was read by the call before: this one sends its chunk and one poll.
    assert [r[0] for r in sim.requests(0)] == [CMD_SPI_TXFER, CMD_SPI_TXFER]


def test_link_timing_from_python(connected, sim, chip, defaults):
    sim.set_link_timing(1000)
    chip.state.spi_current.txfer_size = 4
    tarvik.set_spi_poll_policy(tarvik.SpiPollPolicy.FAST)
    assert connected.Functions.GetSpiBusCurOwner() == 0  # to a frame boundary
    start = sim.now_us
    assert connected.Functions.TxferSpiData(bytes(4), bytearray(4)) == 0
    assert sim.now_us - start == 3000  # settings read, chunk and poll: a frame each
    sim.set_link_timing(None)
    start = sim.now_us
    assert connected.Functions.GetSpiBusCurOwner() == 0
    assert sim.now_us == start


def test_the_host_in_use_passes_the_links_drain_on(connected, sim):
    from tarvik.sim import Access, Outcome

    # A refused read leaves its answer queued: the link drains it before its next request, so
    # that the next call gets its own answer and not the one left behind.
    sim.fail_next(0, Access.Read, Outcome.Failed)
    assert connected.Functions.GetGpioPinDir() == tarvik.ERR_REPORT_READ
    assert connected.Functions.GetSpiBusCurOwner() == 0
