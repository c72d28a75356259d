"""Several Devices in one program: each has a link of its own to its chip, so threads on
different Devices are inside their calls at the same time, switching between Devices discovers
nothing, a chip that one holds is refused to every other, and the facade works beside them."""

import gc
import pickle
import threading

import pytest

import tarvik
from conftest import PID, VID
from tarvik.sim import SimHost, SpiNorFlash

IN_THIS_PROCESS = "open in another tarvik.Device of this process"


@pytest.fixture
def two(sim):
    """Chip 0 (serial FIRST, EEPROM of 0x01) and chip 1 (SECOND, 0x02) on the host in use."""
    sim.chip(0).state.serial = "FIRST"
    sim.chip(0).state.eeprom = bytes([1]) * 256
    second = sim.add_chip(VID, PID, serial="SECOND")
    sim.chip(second).state.eeprom = bytes([2]) * 256
    return sim


def run_in_threads(*jobs):
    """Runs each job on a thread of its own; the exceptions they raised, in order."""
    failures = []

    def guarded(job):
        try:
            job()
        except BaseException as failure:  # reported to the test
            failures.append(failure)

    threads = [threading.Thread(target=guarded, args=(job,)) for job in jobs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not any(thread.is_alive() for thread in threads)
    return failures


def test_two_devices_are_inside_their_calls_at_the_same_time():
    # Each chip's peripheral waits in its first exchange until the other chip's has begun too:
    # the two transfers can only end when both threads are inside the library at once. (Two
    # hosts, so that neither simulator's own lock is held across the wait.)
    both_inside = threading.Barrier(2, timeout=20)
    hosts = [SimHost(), SimHost()]
    opened = []
    for n, host in enumerate(hosts):
        device = host.add_chip(VID, PID, serial=f"CHIP-{n}")
        calls = []

        def exchange(mosi, calls=calls):
            if not calls:
                both_inside.wait()
            calls.append(mosi)
            return mosi ^ 0xFF

        host.chip(device).attach(exchange)
        with host.use():
            opened.append(tarvik.Device(VID, PID))
    results = {}

    def transfer(n):
        results[n] = opened[n].spi.transfer(bytes([n, 0x0F]))

    try:
        assert run_in_threads(lambda: transfer(0), lambda: transfer(1)) == []
    finally:
        for dev in opened:
            dev.close()
    assert results == {0: b"\xff\xf0", 1: b"\xfe\xf0"}
    assert not both_inside.broken
    assert all(host.problems == [] for host in hosts)


def test_one_device_keeps_answering_while_another_is_inside_a_long_call(two):
    # On the simulator's wall clock, a transfer of many chunks on chip 0 takes real time. Chip 0's
    # peripheral marks how many calls the other Device had made when the transfer's first and
    # last bytes went over its bus: with one link for both, none could end in between.
    two.set_link_timing(1000)
    two.set_wall_clock(True)
    two.chip(0).state.spi_current.txfer_size = 16 * 60
    seen = []
    marks = []

    def loopback(mosi):
        marks.append(len(seen))
        return mosi

    two.chip(0).attach(loopback)
    with tarvik.Device(VID, PID, serial="FIRST") as long, tarvik.Device(
        VID, PID, serial="SECOND"
    ) as busy:
        started = threading.Event()
        finished = threading.Event()

        def keep_calling():
            while not finished.is_set():
                seen.append(busy.eeprom[7])
                started.set()

        def one_long_transfer():
            started.wait(timeout=20)
            try:
                assert long.spi.transfer(bytes(range(240)) * 4) == bytes(range(240)) * 4
            finally:
                finished.set()

        assert run_in_threads(keep_calling, one_long_transfer) == []
    assert len(marks) == 960
    assert marks[-1] - marks[0] >= 2, (marks[0], marks[-1])
    assert set(seen) == {2}


def test_switching_between_devices_discovers_nothing(two):
    lines = []
    with tarvik.trace(lines.append):
        with tarvik.Device(VID, PID, index=0) as a, tarvik.Device(VID, PID, index=1) as b:
            enumerations = two.enumerations()
            start = len(lines)
            values = [a.eeprom[0], b.eeprom[0], a.eeprom[1], b.gpio.values, a.serial, b.serial]
            tarvik.devices(VID, PID)  # a listing: no chip is opened or held for it
            values += [b.eeprom[2], a.eeprom[2]]
            assert values[:3] + values[4:] == [1, 2, 1, "FIRST", "SECOND", 2, 1]
            switching = lines[start:]
            assert two.enumerations() == enumerations + 1  # the listing's own
    assert not [line for line in switching if " open " in line or " claim " in line]
    assert not [line for line in switching if " close " in line]
    reports = [line for line in switching if " > " in line or " < " in line]
    assert len(reports) == len(switching) - 1  # and the one line of the listing


def test_a_listing_or_the_facade_leaves_a_device_its_chip(two):
    with tarvik.Device(VID, PID, index=0) as dev:
        assert dev.eeprom[3] == 1
        two.hold_elsewhere(0, True)  # another process would take it the moment it is free
        assert [info.serial for info in tarvik.devices(VID, PID)] == ["FIRST", "SECOND"]
        io = tarvik.DevIO(VID, PID)
        assert not io.Settings.GetConnectionStatus()  # the Device has chip 0
        assert dev.eeprom[3] == 1
        assert dev.index == 0
        two.hold_elsewhere(0, False)


def test_a_second_device_on_a_chip_this_process_holds_is_refused_in_use(two):
    first = tarvik.Device(VID, PID, serial="SECOND")
    for how in ({"serial": "SECOND"}, {"index": 1}):
        with pytest.raises(tarvik.DeviceInUseError) as caught:
            tarvik.Device(VID, PID, **how)
        assert tarvik.last_open_error() == tarvik.DEVICE_IN_USE
        error = caught.value
        assert error.holder == IN_THIS_PROCESS and str(error).endswith(IN_THIS_PROCESS)
        copy = pickle.loads(pickle.dumps(error))
        assert (type(copy), str(copy), copy.holder) == (type(error), str(error), error.holder)
    assert first.eeprom[0] == 2  # untouched by the refusals
    first.close()
    with tarvik.Device(VID, PID, index=1) as again:
        assert again.eeprom[0] == 2
    # A Device that the program lets go of without close() lets go of its chip at once.
    assert tarvik.Device(VID, PID, index=1).eeprom[5] == 2
    spi = tarvik.Device(VID, PID, index=1).spi  # a part keeps its Device
    with pytest.raises(tarvik.DeviceInUseError):
        tarvik.Device(VID, PID, index=1)
    assert len(spi.transfer(b"\x01\x02")) == 2
    del spi
    with tarvik.Device(VID, PID, index=1) as again:
        assert again.serial == "SECOND"


def test_a_chip_the_facade_holds_is_refused_and_the_facade_works_beside_devices(two):
    io = tarvik.DevIO(VID, PID)
    assert io.Settings.GetConnectionStatus()  # the facade has chip 0, the first listed
    with pytest.raises(tarvik.DeviceInUseError) as caught:
        tarvik.Device(VID, PID, index=0)
    assert caught.value.holder is None
    with tarvik.Device(VID, PID, index=1) as dev:
        facade_reads, device_reads = [], []

        def on_the_facade():
            for address in range(40):
                facade_reads.append(io.Functions.ReadEEProm(address))

        def on_the_device():
            for address in range(40):
                device_reads.append(dev.eeprom[address])

        assert run_in_threads(on_the_facade, on_the_device) == []
        assert facade_reads == [1] * 40 and device_reads == [2] * 40
        assert io.Special.GetDevCount() == 2
        assert io.Settings.GetSerialNumber() == "FIRST"


def test_an_unplugged_chip_raises_and_opening_by_serial_reaches_it_again(two):
    with tarvik.Device(VID, PID, serial="FIRST") as other, tarvik.Device(
        VID, PID, serial="SECOND"
    ) as dev:
        two.unplug(1)
        with pytest.raises(tarvik.NoDeviceError) as caught:
            dev.eeprom[0]
        assert caught.value.code == tarvik.ERR_REPORT_WRITE and not caught.value.missing
        assert other.eeprom[0] == 1  # the other chip's Device goes on
        two.plug(1, "sim://tarvik/replugged")
        with pytest.raises(tarvik.NoDeviceError):
            dev.usb.serial  # it follows its path, which is gone
        with tarvik.Device(VID, PID, serial="SECOND") as again:
            assert again.path == "sim://tarvik/replugged"
            assert again.eeprom[0] == 2
        assert other.eeprom[1] == 1


def test_a_devices_serial_number_where_the_host_knows_none(two):
    two.set_serials_known(False)  # each chip is opened to read it; the held one cannot be
    with tarvik.Device(VID, PID, serial="SECOND") as dev:
        assert [info.serial for info in tarvik.devices(VID, PID)] == ["FIRST", "SECOND"]
        assert dev.eeprom[0] == 2


def test_flashes_on_two_devices_programmed_from_two_threads_at_once(two):
    parts = []
    for device in (0, 1):
        part = SpiNorFlash(size=64 * 1024, busy_status_reads=1)
        part.use_clock(two)
        two.chip(device).attach(part)
        parts.append(part)
    images = [
        bytes([0xA0 + i % 7 for i in range(5000)]),
        bytes([0x30 + i % 11 for i in range(7000)]),
    ]
    with tarvik.Device(VID, PID, index=0) as a, tarvik.Device(VID, PID, index=1) as b:
        jobs = [lambda: a.flash.write(images[0], 0x100), lambda: b.flash.write(images[1], 0x200)]
        assert run_in_threads(*jobs) == []
        a.flash.verify(images[0], 0x100)
        b.flash.verify(images[1], 0x200)
    assert parts[0].memory[0x100 : 0x100 + 5000] == images[0]
    assert parts[1].memory[0x200 : 0x200 + 7000] == images[1]
    assert parts[0].memory[:0x100] == b"\xff" * 0x100 and parts[1].memory[:0x200] == b"\xff" * 0x200


def test_the_process_spi_choices_hold_for_devices(sim, chip):
    chip.busy_polls = 0
    with tarvik.Device(VID, PID) as dev:
        try:
            assert dev.spi.transfer(b"\x01\x02\x03\x04") == b"\x01\x02\x03\x04"
            sim.clear_events()
            assert dev.spi.transfer(b"\x05\x06\x07\x08") == b"\x05\x06\x07\x08"
            assert sim.sleeps() == [4]  # the described pause before the poll
            tarvik.set_spi_poll_policy(tarvik.SpiPollPolicy.FAST)
            sim.clear_events()
            assert dev.spi.transfer(b"\x09\x0a\x0b\x0c") == b"\x09\x0a\x0b\x0c"
            assert sim.sleeps() == []
        finally:
            tarvik.set_spi_poll_policy(tarvik.SpiPollPolicy.DESCRIBED)


def test_a_device_keeps_its_host_and_trace_after_they_stop_being_in_use():
    host = SimHost()
    host.add_chip(VID, PID, serial="KEPT")
    lines = []
    with host.use():
        trace = tarvik.trace(lines.append)
        dev = tarvik.Device(VID, PID)
        trace.stop()
    del trace
    gc.collect()
    count = len(lines)
    assert dev.serial == "KEPT"  # still its simulated chip, through the trace it opened on
    assert len(lines) > count
    dev.close()
    del dev
    gc.collect()
    assert host.open_handles() == 0
    assert host.problems == []
