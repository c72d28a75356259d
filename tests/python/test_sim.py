"""The simulator from Python: chips, plugging, faults, the log, the host in use, and SPI
peripherals written in Python."""

import pytest

import tarvik
from conftest import PID, VID
from tarvik import DllConstants as C
from tarvik.sim import Access, Outcome, SimHost, SpiLoopback, SpiPeripheral

CMD_SPI_TXFER = 0x42


def test_import_as_a_submodule():
    import tarvik.sim as sim_module
    assert sim_module is tarvik.sim


def test_chip_strings_and_state(sim):
    device = sim.add_chip(0x4321, 0x0007, manufacturer="Acme \U0001F50C", product="Bench",
                          serial="SN-1")
    io = tarvik.DevIO(0x4321, 0x0007)
    assert io.Settings.GetStringManufacturer() == "Acme \U0001F50C"
    assert io.Settings.GetStringDescriptor() == "Bench"
    assert io.Settings.GetSerialNumber() == "SN-1"
    state = sim.chip(device).state
    state.eeprom = bytes([0xA5]) * 256
    assert io.Functions.ReadEEProm(7) == 0xA5
    with pytest.raises(ValueError):
        state.eeprom = bytes(255)


def test_unplug_and_plug(io, sim, device):
    assert io.Settings.GetConnectionStatus()
    sim.unplug(device)
    assert not sim.plugged(device)
    assert io.Functions.GetSpiBusCurOwner() == tarvik.ERR_REPORT_WRITE
    sim.plug(device)
    assert io.Settings.GetConnectionStatus()


def test_faults_and_the_log(connected, sim, device):
    sim.fail_next(device, Access.Read, Outcome.TimedOut)
    assert connected.Functions.ReadEEProm(1) == tarvik.ERR_REPORT_READ
    sim.drop_next_answers(device)
    assert connected.Functions.ReadEEProm(2) == tarvik.ERR_REPORT_READ

    def wrong_echo(answer):
        answer[0] ^= 0xFF

    sim.edit_next_answers(device, wrong_echo)
    assert connected.Functions.ReadEEProm(3) == tarvik.ERR_CMD_ECHO
    requests = sim.requests(device)
    assert all(len(r) == 64 for r in requests)
    assert [r[:3] for r in requests[-2:]] == [bytes([0x50, 2, 0]), bytes([0x50, 3, 0])]
    assert len(sim.answers(device)) >= 1


def test_use_restores_the_previous_host(sim, io):
    assert io.Settings.GetConnectionStatus()
    empty = SimHost()
    with empty.use():
        assert not io.Settings.GetConnectionStatus()
    assert io.Settings.GetConnectionStatus()
    scope = empty.use()
    assert not io.Settings.GetConnectionStatus()
    scope.restore()
    scope.restore()
    assert io.Settings.GetConnectionStatus()


def test_a_host_in_use_stays_alive_without_references(io):
    def use_a_throwaway_host():
        host = SimHost()
        host.add_chip(VID, PID, serial="THROWAWAY")
        return host.use()

    scope = use_a_throwaway_host()
    tarvik.DevIO(VID, PID)
    assert io.Settings.GetSerialNumber() == "THROWAWAY"
    scope.restore()


class Recorder(SpiPeripheral):
    """Answers each byte plus one and records the transactions it saw."""

    def __init__(self):
        super().__init__()
        self.transactions = []

    def select(self):
        self.transactions.append(bytearray())

    def exchange(self, mosi):
        self.transactions[-1].append(mosi)
        return (mosi + 1) & 0xFF


@pytest.fixture
def eight(chip, connected):
    chip.state.spi_current.txfer_size = 8
    return connected


def test_python_peripheral_sees_each_transaction(eight, chip):
    recorder = Recorder()
    chip.attach(recorder)
    rx = bytearray(8)
    assert eight.Functions.TxferSpiData(bytes(range(8)), rx) == 0
    assert eight.Functions.TxferSpiData(b"\xff" * 8, rx) == 0
    assert recorder.transactions == [bytearray(range(8)), bytearray(b"\xff" * 8)]
    assert rx == bytes(8)


def test_python_peripheral_lives_as_long_as_the_chip_holds_it(eight, chip):
    chip.attach(Recorder())
    rx = bytearray(8)
    assert eight.Functions.TxferSpiData(bytes(range(8)), rx) == 0
    assert rx == bytes(range(1, 9))


def test_loopback_and_callable_peripherals(eight, chip):
    rx = bytearray(8)
    chip.attach(SpiLoopback())
    assert eight.Functions.TxferSpiData(b"loopback", rx) == 0
    assert rx == b"loopback"
    chip.attach(lambda mosi: 0x5A)
    assert eight.Functions.TxferSpiData(b"anything", rx) == 0
    assert rx == b"\x5a" * 8
    with pytest.raises(TypeError):
        chip.attach(42)


def test_an_error_in_a_python_peripheral_is_raised_after_the_call(eight, chip, sim, device):
    def broken(mosi):
        raise RuntimeError("peripheral model failed")

    chip.attach(broken)
    with pytest.raises(RuntimeError, match="peripheral model failed"):
        eight.Functions.TxferSpiData(bytes(8), bytearray(8))
    # The library finished its transfer before the error was raised; the next call is clean.
    chip.attach(None)
    rx = bytearray(8)
    assert eight.Functions.TxferSpiData(b"12345678", rx) == 0
    assert rx == b"12345678"


def test_peripheral_without_exchange_is_an_error(eight, chip):
    chip.attach(SpiPeripheral())
    with pytest.raises(RuntimeError):
        eight.Functions.TxferSpiData(bytes(8), bytearray(8))


def test_engine_statuses_reach_the_transfer(eight, chip, sim, device):
    chip.busy_polls = 3
    rx = bytearray(8)
    assert eight.Functions.TxferSpiData(b"abcdefgh", rx) == 0
    assert rx == b"abcdefgh"
    polls = [r for r in sim.requests(device) if r[0] == CMD_SPI_TXFER and r[1] == 0]
    assert len(polls) >= 3
    assert sim.sleeps()
    assert eight.Settings.GetSpiTxferSize(C.CURRENT_SETTINGS_ONLY) == 8


def test_a_callback_calling_into_the_library_is_refused(eight, chip):
    def reentrant(mosi):
        eight.Functions.GetSpiBusCurOwner()
        return mosi

    chip.attach(reentrant)
    with pytest.raises(RuntimeError, match="called into the library"):
        eight.Functions.TxferSpiData(bytes(8), bytearray(8))


def test_calls_from_threads_run_one_at_a_time(eight, chip):
    import threading
    import time

    class SlowLoopback(SpiPeripheral):
        """Yields to other threads on every byte and counts overlapping transactions."""

        def __init__(self):
            super().__init__()
            self.active = 0
            self.most_active = 0

        def select(self):
            self.active += 1
            self.most_active = max(self.most_active, self.active)

        def exchange(self, mosi):
            time.sleep(0.0002)
            return mosi

        def deselect(self):
            self.active -= 1

    peripheral = SlowLoopback()
    chip.attach(peripheral)
    failures = []

    def run(seed):
        for i in range(10):
            tx = bytes([(seed + i + k) & 0xFF for k in range(8)])
            rx = bytearray(8)
            code = eight.Functions.TxferSpiData(tx, rx)
            if code != 0 or rx != tx:
                failures.append((seed, i, code, bytes(rx)))

    threads = [threading.Thread(target=run, args=(seed,)) for seed in (0, 100, 200)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert peripheral.most_active == 1


def test_an_error_in_an_answer_edit_is_raised_after_the_call(connected, sim, device):
    def broken(answer):
        raise ValueError("edit failed")

    sim.edit_next_answers(device, broken)
    with pytest.raises(ValueError, match="edit failed"):
        connected.Functions.GetSpiBusCurOwner()
    assert connected.Functions.GetSpiBusCurOwner() >= 0
