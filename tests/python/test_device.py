"""The Pythonic device API against the simulator: values, exceptions, the context manager,
transfers of any length, and chips chosen by serial number or index."""

import pathlib
import re
import threading

import pytest

import tarvik
from conftest import PID, VID
from tarvik.sim import Access, Outcome, SimHost, SpiLoopback

CMD_SPI_TXFER = 0x42
CMD_SET_SPI_SETTINGS = 0x40


@pytest.fixture
def dev(sim):
    with tarvik.Device(VID, PID) as device:
        yield device


# Version and the return-code table


def test_version_is_the_projects():
    cmake = (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    version = re.search(r"project\(tarvik VERSION ([0-9.]+)", cmake).group(1)
    assert tarvik.__version__ == version


def test_error_carries_the_tables_name_and_meaning():
    for code, name, meaning, hint in tarvik.return_codes():
        error = tarvik.TarvikError(code)
        assert (error.code, error.name, error.meaning, error.hint) == (code, name, meaning, hint)
        assert str(error).startswith(f"{name} ({code}): {meaning}")
    status = tarvik.ChipStatusError(0x21)
    assert (status.code, status.name) == (0x21, "CHIP_STATUS")
    assert "0x21" in status.meaning


# Listing and opening


def test_devices_lists_index_path_and_serial(sim):
    sim.chip(0).state.serial = "FIRST"
    second = sim.add_chip(VID, PID, serial="SECOND")
    sim.add_chip(0x9999, PID, serial="OTHER IDS")
    assert tarvik.devices(VID, PID) == [
        tarvik.DeviceInfo(0, sim.path(0), "FIRST"),
        tarvik.DeviceInfo(1, sim.path(second), "SECOND"),
    ]
    assert tarvik.devices(0x4321, 0x0001) == []


@pytest.mark.parametrize(
    "how", [{"serial": "SECOND"}, {"index": 1}, {"serial": "SECOND", "index": 1}]
)
def test_open_by_serial_or_index(sim, how):
    second = sim.add_chip(VID, PID, serial="SECOND")
    sim.chip(second).state.eeprom = bytes([0x5A]) * 256
    with tarvik.Device(VID, PID, **how) as dev:
        assert dev.path == sim.path(second)
        assert dev.eeprom[0] == 0x5A
        assert dev.serial == "SECOND"


@pytest.mark.parametrize(
    "how", [{}, {"serial": "NOPE"}, {"index": 3}, {"serial": "SECOND", "index": 0}]
)
def test_open_without_a_match_raises_no_device(sim, how):
    sim.add_chip(VID, PID, serial="SECOND")
    pid = 0x0777 if not how else PID
    with pytest.raises(tarvik.NoDeviceError) as caught:
        tarvik.Device(VID, pid, **how)
    assert caught.value.code == tarvik.ERR_DEV_INDEX


@pytest.mark.parametrize("vid", [-1, 0x10000, 1.5])
def test_ids_out_of_range_are_value_errors(sim, vid):
    with pytest.raises(ValueError):
        tarvik.Device(vid, PID)
    with pytest.raises(ValueError):
        tarvik.devices(vid, PID)


def test_context_manager_closes_and_passes_exceptions_on(sim):
    with pytest.raises(KeyError):
        with tarvik.Device(VID, PID) as dev:
            assert not dev.closed
            raise KeyError("from the block")
    assert dev.closed
    with pytest.raises(ValueError, match="closed"):
        dev.gpio.values
    dev.close()  # a second close does nothing


def test_two_devices_take_turns_on_the_one_link(sim):
    second = sim.add_chip(VID, PID, serial="SECOND")
    sim.chip(0).state.eeprom = bytes([1]) * 256
    sim.chip(second).state.eeprom = bytes([2]) * 256
    with tarvik.Device(VID, PID, index=0) as a, tarvik.Device(VID, PID, index=1) as b:
        assert [a.eeprom[0], b.eeprom[0], a.eeprom[0]] == [1, 2, 1]
        tarvik.devices(VID, PID)  # moves the link; each device sets it up again
        tarvik.DevIO(VID, PID)  # so does the facade
        assert [b.eeprom[9], a.eeprom[9]] == [2, 1]


def test_device_follows_its_path_when_the_order_changes(sim):
    second = sim.add_chip(VID, PID, serial="SECOND")
    with tarvik.Device(VID, PID, serial="SECOND") as dev:
        assert dev.index == 1
        sim.set_enumeration_order([second, 0])
        tarvik.DevIO(VID, PID)
        assert dev.serial == "SECOND"
        assert dev.index == 0


# Exceptions


def test_unplugged_chip_raises_no_device(dev, sim):
    sim.unplug(0)
    with pytest.raises(tarvik.NoDeviceError) as caught:
        dev.gpio.values
    assert caught.value.code == tarvik.ERR_REPORT_WRITE
    with pytest.raises(tarvik.NoDeviceError):
        dev.usb.manufacturer
    sim.plug(0)
    assert dev.gpio.values >= 0


def test_answer_that_never_comes_raises_a_time_out(dev, sim):
    sim.fail_next(0, Access.Read, Outcome.TimedOut)
    with pytest.raises(tarvik.DeviceTimeoutError) as caught:
        dev.eeprom[4]
    assert isinstance(caught.value, TimeoutError)
    assert (caught.value.code, caught.value.name) == (-107, "ERR_REPORT_READ")
    assert "eeprom[4]" in str(caught.value)
    sim.drop_next_answers(0)
    with pytest.raises(tarvik.DeviceTimeoutError):
        dev.usb.product
    assert dev.eeprom[4] == dev.eeprom[4]


def test_chip_status_byte_of_a_command_raises_chip_status(dev, sim):
    def refuse(answer):
        answer[1] = 0x21

    sim.edit_next_answers(0, refuse)
    with pytest.raises(tarvik.ChipStatusError) as caught:
        dev.gpio.values = 0x1FF
    assert caught.value.code == 0x21


def test_locked_chip_raises_locked(dev, chip):
    chip.state.chip_power_up.access_ctrl = 0x80
    assert dev.locked
    with pytest.raises(tarvik.LockedError) as caught:
        dev.password.enable("new-pass")
    assert caught.value.code == tarvik.ERR_DEV_LOCKED


def test_protected_chip_asks_for_the_password(dev, chip):
    dev.password.enable("open ses")  # the chip keeps exactly 8 bytes
    assert dev.password.enabled
    assert chip.state.password == b"open ses"
    chip.power_cycle()
    with pytest.raises(tarvik.PasswordRequiredError) as caught:
        dev.spi.settings.power_up.bit_rate = 1_000_000
    assert caught.value.code == tarvik.ERR_PASSWD_REQUIRED
    with pytest.raises(tarvik.PasswordRejectedError):
        dev.password.enter("wrong password")
    assert dev.password.attempts == 1
    dev.password.enter("open sesame")  # entered: the first 8 bytes count
    assert dev.password.granted
    dev.spi.settings.power_up.bit_rate = 1_000_000
    dev.password.disable()
    assert not dev.password.enabled


def test_short_password_is_an_argument_error(dev):
    with pytest.raises(tarvik.ArgumentError) as caught:
        dev.password.enter("short")
    assert isinstance(caught.value, ValueError)
    assert caught.value.code == tarvik.ERR_PARAM_1


# The chip's limits, checked as the tool checks them (tests/tools/cli_limits_test.cpp), from the
# library's one definition, before anything is sent.
@pytest.mark.parametrize(
    "change, message",
    [
        (lambda dev: dev.password.enable("seven77"), "must have exactly 8 bytes in UTF-8"),
        (lambda dev: dev.password.change("ninechars"), "must have exactly 8 bytes in UTF-8"),
        (lambda dev: setattr(dev.gpio, "values", 0x200), "bits for GPIO pins 0 to 8 only"),
        (lambda dev: setattr(dev.gpio, "directions", 0x3FF), "bits for GPIO pins 0 to 8 only"),
        (lambda dev: setattr(dev.usb, "manufacturer", "x" * 30), "at most 29 characters"),
        (lambda dev: setattr(dev.usb, "product", "\U0001F600" * 15), "the text has 30"),
    ],
)
def test_the_chips_limits_are_refused_before_anything_is_sent(dev, sim, change, message):
    assert (tarvik.PASSWORD_BYTES, tarvik.GPIO_PINS, tarvik.GPIO_PIN_BITS,
            tarvik.USB_STRING_UNITS) == (8, 9, 0x1FF, 29)
    sim.clear_events()
    with pytest.raises(ValueError, match=message):
        change(dev)
    assert sim.requests(0) == []
    dev.usb.manufacturer = "x" * 29  # at the limits: taken
    dev.password.enable("8 bytes!")


def test_permanent_lock_needs_confirmation(dev, chip):
    with pytest.raises(ValueError):
        dev.lock_permanently()
    assert chip.state.chip_power_up.access_ctrl == 0
    dev.lock_permanently(confirm=True)
    assert chip.state.chip_power_up.access_ctrl == 0x80


# SPI


@pytest.mark.parametrize("length", [1, 4, 59, 60, 61, 120, 300, 1000])
def test_transfer_of_any_length(dev, chip, sim, length):
    chip.attach(lambda mosi: mosi ^ 0xFF)
    tx = bytes((i * 7) & 0xFF for i in range(length))
    assert dev.spi.transfer(tx) == bytes(b ^ 0xFF for b in tx)
    assert chip.state.spi_current.txfer_size == length


def test_transfer_sets_the_size_only_when_it_differs(dev, chip, sim):
    chip.attach(SpiLoopback())
    assert dev.spi.transfer(bytearray(b"abcdef")) == b"abcdef"
    sim.clear_events()
    assert dev.spi.transfer(memoryview(b"ghijkl")) == b"ghijkl"
    assert CMD_SET_SPI_SETTINGS not in [r[0] for r in sim.requests(0)]
    assert dev.spi.transfer(b"") == b""


def test_transfer_too_long_is_refused(dev):
    with pytest.raises(ValueError):
        dev.spi.transfer(bytes(0x10000))


def test_spi_settings_current_and_power_up_are_two_objects(dev, chip):
    current, power_up = dev.spi.settings.current, dev.spi.settings.power_up
    current.bit_rate = 2_000_000
    current.active_cs = 0x0001
    power_up.update(mode=3, data_to_cs_delay=7)
    assert chip.state.spi_current.bit_rate == 2_000_000
    assert chip.state.spi_current.active_cs_val == 0x0001
    assert (chip.state.spi_power_up.spi_md, chip.state.spi_power_up.data_to_cs_dly) == (3, 7)
    assert chip.state.spi_current.spi_md != 3 or chip.state.spi_power_up.spi_md == 3
    snapshot = current.read()
    assert isinstance(snapshot, tarvik.SpiSettings)
    assert snapshot.bit_rate == current.bit_rate == 2_000_000
    power_up.write(snapshot)
    assert power_up.read() == snapshot


def test_chip_settings_copies(dev, chip):
    pins = bytes([2, 1, 0, 2, 1, 0, 2, 1, 1])
    dev.settings.power_up.pin_designations = pins
    dev.settings.power_up.remote_wakeup = True
    assert chip.state.chip_power_up.pin_des == pins
    values = dev.settings.power_up.read()
    assert values.pin_designations == pins and values.remote_wakeup is True
    assert dev.settings.current.read() != values


# GPIO, EEPROM, status, USB


def test_gpio_words_and_pins(dev, chip):
    dev.gpio.directions = 0x00F0
    assert chip.state.gpio_dir == 0x00F0
    dev.gpio.values = 0
    dev.gpio[3].value = 1
    dev.gpio[8].value = True
    assert dev.gpio.values == (1 << 3) | (1 << 8)
    dev.gpio[3].value = 0
    assert dev.gpio.values == 1 << 8
    assert dev.gpio[4].is_input and not dev.gpio[0].is_input
    dev.gpio[0].is_input = True
    assert chip.state.gpio_dir == 0x00F1
    assert len(dev.gpio) == len(list(dev.gpio)) == 9
    with pytest.raises(IndexError):
        dev.gpio[9]


def test_eeprom_bytes_and_slices(dev, chip):
    chip.state.eeprom = bytes(range(256))
    assert dev.eeprom[7] == 7
    assert dev.eeprom[-1] == 255
    assert dev.eeprom[16:20] == bytes([16, 17, 18, 19])
    assert dev.eeprom[250:] == bytes(range(250, 256))
    dev.eeprom[0] = 0xA5
    dev.eeprom[1:4] = b"xyz"
    assert chip.state.eeprom[:4] == b"\xa5xyz"
    assert len(dev.eeprom) == 256
    with pytest.raises(ValueError):
        dev.eeprom[0:2] = b"toolong"
    with pytest.raises(ValueError):
        dev.eeprom[0] = 256
    with pytest.raises(IndexError):
        dev.eeprom[256]


def test_status_block(dev, chip):
    chip.state.bus_owner = 2
    chip.state.passwd_attempts = 1
    chip.state.event_count = 528
    assert dev.status == tarvik.ChipStatus(
        bus_release_requested=0, bus_owner=2, password_attempts=1, access_granted=False
    )
    assert dev.event_count == 528


def test_usb_ids_strings_and_power(dev, chip):
    chip.state.usb.vid, chip.state.usb.pid = 0xFEDC, 0x8001
    assert (dev.usb.vid, dev.usb.pid) == (0xFEDC, 0x8001)
    dev.usb.set_ids(0x1111, 0x2222)
    assert (chip.state.usb.vid, chip.state.usb.pid) == (0x1111, 0x2222)
    dev.usb.manufacturer = "Br\u00fccke \U0001F50C"
    assert dev.usb.manufacturer == chip.state.manufacturer == "Br\u00fccke \U0001F50C"
    dev.usb.product = "Bench"
    assert dev.usb.product == "Bench"
    dev.usb.set_power(self_powered=True, current_ma=200)
    assert dev.usb.power.self_powered and dev.usb.power.current_ma == 200
    dev.usb.set_power(remote_wakeup_capable=True)
    assert dev.usb.power == tarvik.UsbPower(True, True, 200)


def test_threads_share_a_device(dev, chip):
    chip.attach(SpiLoopback())
    failures = []

    def run(seed):
        for i in range(5):
            tx = bytes([(seed + i + k) & 0xFF for k in range(seed % 7 + 1)])
            if dev.spi.transfer(tx) != tx:
                failures.append((seed, i))

    threads = [threading.Thread(target=run, args=(seed,)) for seed in (1, 20, 300)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_a_users_own_test_with_its_own_simulator():
    host = SimHost()
    host.add_chip(0x0ABC, 0x0DEF, serial="MINE")
    with host.use(), tarvik.Device(0x0ABC, 0x0DEF) as dev:
        assert dev.serial == "MINE"
    assert host.problems == []


@pytest.mark.parametrize("bad", [5, "text", None])
def test_transfer_takes_bytes_like_objects_only(dev, bad):
    with pytest.raises(TypeError):
        dev.spi.transfer(bad)


def test_failed_transfer_raises_and_the_next_one_works(dev, chip, sim):
    chip.attach(SpiLoopback())
    assert dev.spi.transfer(b"12345678") == b"12345678"
    sim.fail_next(0, Access.Read, Outcome.TimedOut)
    with pytest.raises(tarvik.DeviceTimeoutError):
        dev.spi.transfer(b"abcdefgh")
    assert dev.spi.transfer(b"abcdefgh") == b"abcdefgh"


def test_every_public_name_of_the_pythonic_layer_is_documented():
    import inspect

    from tarvik import (
        _device,
        _eeprom,
        _errors,
        _flash,
        _gpio,
        _part,
        _password,
        _settings,
        _spi,
        _usb,
    )

    undocumented = []
    modules = (_device, _spi, _gpio, _settings, _usb, _eeprom, _password, _flash, _part, _errors)
    for module in modules:
        for name, value in vars(module).items():
            if name.startswith("_") or getattr(value, "__module__", None) != module.__name__:
                continue
            if not inspect.getdoc(value):
                undocumented.append(name)
            if inspect.isclass(value):
                for member, attribute in vars(value).items():
                    if (
                        not member.startswith("_")
                        and callable(getattr(attribute, "fget", attribute))
                        and not inspect.getdoc(attribute)
                    ):
                        undocumented.append(f"{name}.{member}")
    assert undocumented == []


def test_the_example_tour_runs(monkeypatch, capsys):
    import sys

    from conftest import import_example

    device_tour = import_example("device_tour")
    monkeypatch.setattr(sys, "argv", ["device_tour.py"])
    assert device_tour.main()
    out = capsys.readouterr().out
    assert "serial 'TOUR-1'" in out and "EEPROM 0..15: 746f7572" in out and "0=1o" in out


@pytest.mark.parametrize(
    "error",
    [
        tarvik.DeviceTimeoutError(-107, "eeprom[1]"),
        tarvik.ChipStatusError(0x21),
        tarvik.TarvikError(-201),
    ],
)
def test_errors_survive_pickling(error):
    import pickle

    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error)
    assert (copy.code, copy.name, copy.operation, str(copy)) == (
        error.code,
        error.name,
        error.operation,
        str(error),
    )


# SPI flash, through the library's flash layer


@pytest.fixture
def part(chip, sim):
    from tarvik.sim import SpiNorFlash

    flash = SpiNorFlash(size=64 * 1024, jedec_id=b"\xef\x40\x10", busy_status_reads=0)
    flash.use_clock(sim)
    chip.attach(flash)
    return flash


def test_flash_write_read_verify(dev, part):
    info = dev.flash.probe()
    assert (info["jedec_id"], info["size"]) == (b"\xef\x40\x10", 64 * 1024)
    image = bytes(range(256)) * 20
    result = dev.flash.write(bytearray(image), 0x300)
    assert result["verified"] and result["bytes_programmed"] >= len(image)
    assert part.memory[0x300 : 0x300 + len(image)] == image
    assert dev.flash.read(0x300, len(image)) == image
    dev.flash.verify(memoryview(image), 0x300)
    assert dev.flash.erase(0x1000, 0x1000)["bytes_erased"] == 0x1000
    assert part.memory[0x1000:0x2000] == b"\xff" * 0x1000
    dev.flash.program(b"\x0f", 0x1000)
    assert dev.flash.read(0x1000, 1) == b"\x0f"


def test_flash_failures_are_tarvik_errors(dev, part, sim):
    dev.flash.write(b"\x00" * 16, 0)
    with pytest.raises(tarvik.FlashVerifyError) as caught:
        dev.flash.verify(b"\x00" * 8 + b"\x01", 0)
    assert isinstance(caught.value, tarvik.TarvikError)
    assert (caught.value.code, caught.value.address) == (tarvik.ERR_FLASH_VERIFY, 8)
    assert "flash.verify" in str(caught.value)
    with pytest.raises(tarvik.TarvikError) as caught:
        dev.flash.read(64 * 1024, 1)
    assert caught.value.name == "ERR_FLASH_RANGE"
    sim.unplug(0)
    with pytest.raises(tarvik.NoDeviceError):
        dev.flash.probe()


def test_flash_progress_and_options(dev, part):
    seen = []
    flash = tarvik.Flash(dev, progress=lambda phase, done, total: seen.append(phase))
    flash.write(b"\x55" * 300, 0)
    assert {"read", "program", "verify"} <= set(seen)
    with pytest.raises(ZeroDivisionError):
        tarvik.Flash(dev, progress=lambda *args: 1 / 0).write(b"\x66" * 10, 0)


def test_each_device_programs_its_own_flash(sim, part):
    from tarvik.sim import SpiNorFlash

    second = sim.add_chip(VID, PID, serial="SECOND")
    other = SpiNorFlash(size=64 * 1024, busy_status_reads=0)
    other.use_clock(sim)
    sim.chip(second).attach(other)
    with tarvik.Device(VID, PID, index=0) as a, tarvik.Device(VID, PID, index=1) as b:
        a.flash.write(b"first", 0)
        b.flash.write(b"second", 0)
        a.flash.verify(b"first", 0)
    assert part.memory[:5] == b"first" and other.memory[:6] == b"second"


def test_chip_back_under_another_path_is_another_device(dev, sim):
    sim.unplug(0)
    sim.plug(0, "sim://tarvik/elsewhere")
    with pytest.raises(tarvik.NoDeviceError):
        dev.gpio.values
    with tarvik.Device(VID, PID) as again:
        assert again.path == "sim://tarvik/elsewhere"
        assert again.gpio.values >= 0


def test_other_threads_run_while_a_device_waits_for_its_chip():
    from test_threads import Ticker

    host = SimHost()
    host.add_chip(VID, PID)
    with host.use(paced=True), tarvik.Device(VID, PID) as dev:
        host.drop_next_answers(0)
        ticker = Ticker()
        ticker.start()
        with pytest.raises(tarvik.DeviceTimeoutError):
            dev.eeprom[0]  # waits out the 1000 ms read time-out
        ticker.stop()
    # The interpreter lock is free while the Device waits; only its own operations queue.
    assert ticker.ticks >= 50
