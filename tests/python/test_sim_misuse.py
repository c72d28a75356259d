"""The simulator used the way tests get it wrong: methods called from its own callbacks and from
other threads during a call, text with NUL characters, faults and orders that make no sense.
Each works or raises a clear Python exception; none crashes the interpreter."""

import threading

import pytest

import tarvik
from conftest import PID, VID
from tarvik.sim import Access, Outcome, SpiPeripheral


def test_clear_faults_and_add_chip_from_an_answer_edit(connected, sim, device):
    added = []

    def edit(answer):
        sim.clear_faults()
        added.extend(sim.add_chip(0x4321, pid) for pid in range(32))
        answer[3] = 0x5A

    sim.edit_next_answers(device, edit, count=3)
    assert connected.Functions.ReadEEProm(1) == 0x5A
    assert connected.Functions.ReadEEProm(1) == 0  # the other edits went with the faults
    assert len(added) == 32
    assert sim.chip(added[-1]).state.usb.pid == 31


def test_simulator_calls_from_a_peripheral(connected, sim, chip):
    chip.state.spi_current.txfer_size = 8

    class Meddling(SpiPeripheral):
        def exchange(self, mosi):
            sim.add_chip(0x4321, 0x0001)
            sim.clear_faults()
            sim.clear_events()
            chip.attach(None)  # lets go of this peripheral in the middle of its call
            return mosi ^ 0xFF

    chip.attach(Meddling())
    rx = bytearray(8)
    assert connected.Functions.TxferSpiData(bytes(range(8)), rx) == 0
    assert rx[0] == 0xFF and rx[1:] == bytes(range(1, 8))


def test_the_host_in_use_cannot_change_during_a_call(connected, sim, chip):
    def replace_host(mosi):
        sim.use()
        return mosi

    chip.attach(replace_host)
    with pytest.raises(RuntimeError, match="called into the library"):
        connected.Functions.TxferSpiData(bytes(4), bytearray(4))


def test_add_chip_from_another_thread_during_calls(connected, sim, chip):
    import time

    chip.attach(lambda mosi: time.sleep(0) or mosi)  # lets other threads run on every byte
    stop = threading.Event()
    added = []
    errors = []

    def keep_adding():
        try:
            while not stop.is_set() and len(added) < 500:
                added.append(sim.add_chip(0x4321, len(added) & 0xFFFF, serial="T%d" % len(added)))
                sim.chip(added[-1]).state.gpio_inputs = 1
                sim.requests(0)
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    worker = threading.Thread(target=keep_adding)
    worker.start()
    try:
        rx = bytearray(4)
        for _ in range(50):
            assert connected.Functions.TxferSpiData(b"\x01\x02\x03\x04", rx) == 0
            assert rx == b"\x01\x02\x03\x04"
    finally:
        stop.set()
        worker.join()
    assert errors == []
    assert added, "the other thread never ran during the calls"
    assert added == list(range(1, len(added) + 1))


@pytest.mark.parametrize("text", ["ab\0cd", "\0", "abc\0"])
def test_text_with_a_nul_character_is_refused(connected, sim, chip, text):
    before = connected.Settings.GetStringManufacturer()
    with pytest.raises(ValueError, match="NUL"):
        connected.Settings.SetStringManufacturer(text)
    assert connected.Settings.GetStringManufacturer() == before
    with pytest.raises(ValueError, match="NUL"):
        chip.state.serial = text
    chips = len(sim.all_requests())
    with pytest.raises(ValueError, match="NUL"):
        sim.add_chip(VID, PID, serial=text)
    with pytest.raises(ValueError, match="NUL"):
        tarvik.DevIO(VID, PID).Settings.SetStringDescriptor(text)
    assert len(sim.all_requests()) >= chips


@pytest.mark.parametrize(
    "call",
    [
        lambda sim, d: sim.fail_next(d, Access.Read, Outcome.Completed),
        lambda sim, d: sim.fail_next(d, Access.Write, Outcome.TimedOut, count=-5),
        lambda sim, d: sim.edit_next_answers(d, lambda answer: None, count=-1),
        lambda sim, d: sim.drop_next_answers(d, count=-1),
        lambda sim, d: sim.set_enumeration_order([99, -1]),
        lambda sim, d: sim.set_enumeration_order([d, d]),
    ],
    ids=["completed", "negative-faults", "negative-edits", "negative-drops", "unknown-order",
         "twice-in-order"],
)
def test_arguments_that_make_no_sense_raise_value_error(connected, sim, device, call):
    with pytest.raises(ValueError):
        call(sim, device)
    # Nothing of it took effect.
    assert connected.Functions.ReadEEProm(0) == 0
