"""Ctrl-C during a call that blocks: a flash operation without a progress callback, and a long SPI
transfer, both on a chip whose time passes for real; and what the package checks before it
takes memory or trusts a callback."""

import os
import signal
import threading
import time
import tracemalloc

import pytest

import tarvik
import tarvik.flash
from conftest import PID, VID
from tarvik.flash import FlashError, SpiFlash
from tarvik.sim import SimHost, SpiNorFlash

SIZE = 64 * 1024
OFFSET = 0x1A30
LENGTH = 0x2000


@pytest.fixture
def paced():
    """A chip with a 64 KiB flash behind a host that waits every report's time for real."""
    host = SimHost()
    host.add_chip(VID, PID)
    flash = SpiNorFlash(size=SIZE, busy_status_reads=0)
    flash.use_clock(host)
    host.chip(0).attach(flash)
    with host.use(paced=True):
        assert tarvik.DevIO(VID, PID).Settings.GetConnectionStatus()
        yield host, flash
    assert host.problems == []


def interrupt_after(seconds):
    """SIGINT to this process after `seconds`; returns when it was sent (a one-item list)."""
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(seconds, send)
    timer.start()
    return timer, sent


def test_ctrl_c_stops_a_flash_write_at_once_and_keeps_the_bytes_beside_it(paced):
    host, flash = paced
    before = os.urandom(SIZE)
    image = os.urandom(LENGTH)
    # The whole write takes seven seconds of report time: the compare first (about a second),
    # then block after block. An interrupt in the compare stops it within milliseconds; one
    # between a block's erase and its programming back stops it once the bytes beside the image
    # are back (at most two sectors' pages: about a second here).
    for delay, within in ((0.3, 0.5), (2.5, 3.0)):
        flash.memory = before
        timer, sent = interrupt_after(delay)
        with pytest.raises(KeyboardInterrupt):
            SpiFlash().write(image, OFFSET)
        arrived = time.monotonic()
        timer.join()
        assert sent and arrived - sent[0] < within, f"after {arrived - sent[0]:.3f} s"
        # Stopped as a cancel: every byte beside the image as before.
        now = flash.memory
        assert now[:OFFSET] == before[:OFFSET]
        assert now[OFFSET + LENGTH:] == before[OFFSET + LENGTH:]
    assert SpiFlash().write(image, OFFSET)["verified"]
    assert flash.memory == before[:OFFSET] + image + before[OFFSET + LENGTH:]


def test_ctrl_c_stops_a_long_spi_transfer(paced):
    io = tarvik.DevIO(VID, PID)
    size = 0xFFFF  # 1093 chunks: more than four seconds of polls
    assert io.Settings.SetSpiTxferSize(tarvik.DllConstants.CURRENT_SETTINGS_ONLY, size) == 0
    timer, sent = interrupt_after(0.3)
    with pytest.raises(KeyboardInterrupt):
        io.Functions.TxferSpiData(bytes(size), bytearray(size))
    arrived = time.monotonic()
    timer.join()
    assert sent and arrived - sent[0] < 1.0
    # The chip's transaction was cancelled: the next one is a whole one.
    assert io.Settings.SetSpiTxferSize(tarvik.DllConstants.CURRENT_SETTINGS_ONLY, 4) == 0
    rx = bytearray(4)
    assert io.Functions.TxferSpiData(b"\x9f\x00\x00\x00", rx) == 0
    assert rx[1:] == b"\xa5\x40\x10"


def test_a_read_beyond_the_flash_takes_no_memory_for_it(connected, chip, sim):
    flash = SpiNorFlash(size=SIZE, busy_status_reads=0)
    chip.attach(flash)
    tracemalloc.start()
    try:
        with pytest.raises(FlashError) as error:
            SpiFlash().read(0, 10**9)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert error.value.code == tarvik.ERR_FLASH_RANGE
    assert peak < 10 * 1024 * 1024


def test_a_callback_that_returns_the_wrong_type_is_a_plain_type_error(connected, chip, sim):
    chip.attach(SpiNorFlash(size=SIZE, busy_status_reads=0))
    with pytest.raises(TypeError, match=r"^progress must return True, False or None, not str$"):
        SpiFlash(progress=lambda phase, done, total: "yes").read(0, 16)

    io = connected
    assert io.Settings.SetSpiTxferSize(tarvik.DllConstants.CURRENT_SETTINGS_ONLY, 1) == 0
    chip.attach(lambda mosi: "x")
    with pytest.raises(TypeError, match=r"^the peripheral must return an int from 0 to 255, "
                                        r"not str$"):
        io.Functions.TxferSpiData(b"\x00", bytearray(1))
    chip.attach(lambda mosi: 300)
    with pytest.raises(ValueError, match=r"^the peripheral must return an int from 0 to 255, "
                                         r"not 300$"):
        io.Functions.TxferSpiData(b"\x00", bytearray(1))

    class Wrong(tarvik.sim.SpiPeripheral):
        def exchange(self, mosi):
            return None

    chip.attach(Wrong())
    with pytest.raises(TypeError, match=r"^exchange must return an int from 0 to 255, "
                                        r"not NoneType$"):
        io.Functions.TxferSpiData(b"\x00", bytearray(1))
