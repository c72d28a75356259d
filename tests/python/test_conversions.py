"""Python's values at the facade: str or None, bytes-like in, bytearray out, integers back."""

import array

import pytest

import tarvik
from tarvik import DllConstants as C
from tarvik.sim import Access, Outcome

NON_BMP = "Br\u00fccke \U0001F50C \u6a4b"
CMD_SEND_PASSWD = 0x70
CMD_GET_SPI_SETTINGS = 0x41


def commands(requests):
    return [r[0] for r in requests]


# Text


@pytest.mark.parametrize("getter, field", [
    ("GetStringManufacturer", "manufacturer"),
    ("GetStringDescriptor", "product"),
    ("GetSerialNumber", "serial"),
])
def test_wide_text_read_gives_the_chips_code_units(io, chip, getter, field):
    setattr(chip.state, field, NON_BMP)
    assert getattr(io.Settings, getter)() == NON_BMP
    # A lone surrogate is a code unit like any other.
    setattr(chip.state, field, "x\ud800y")
    assert getattr(io.Settings, getter)() == "x\ud800y"


@pytest.mark.parametrize("getter", ["GetStringManufacturer", "GetStringDescriptor",
                                    "GetSerialNumber"])
def test_failed_wide_text_read_gives_none(io, sim, device, getter):
    sim.unplug(device)
    assert getattr(io.Settings, getter)() is None


@pytest.mark.parametrize("setter, field", [
    ("SetStringManufacturer", "manufacturer"),
    ("SetStringDescriptor", "product"),
])
def test_wide_text_write_round_trips_outside_the_basic_plane(io, chip, sim, device, setter,
                                                             field):
    assert getattr(io.Settings, setter)(NON_BMP) == 0
    assert getattr(chip.state, field) == NON_BMP
    sim.clear_events()
    assert getattr(io.Settings, setter)(None) == tarvik.ERR_PARAM_1
    assert sim.requests(device) == []
    with pytest.raises(TypeError):
        getattr(io.Settings, setter)(b"bytes are not text")


def test_password_goes_out_as_utf8(connected, sim, device):
    assert connected.Functions.EnterAccessPasswd("p\u00e455w\u00f6rd") == 0
    (request,) = sim.requests(device)
    assert request[:12] == bytes([CMD_SEND_PASSWD, 0, 0, 0]) + "p\u00e455w\u00f6rd".encode()[:8]


def test_absent_password_is_refused_unsent(connected, sim, device):
    assert connected.Functions.EnterAccessPasswd(None) == tarvik.ERR_PARAM_1
    assert sim.requests(device) == []


def test_selected_device_info_is_the_path(sim):
    device = sim.add_chip(0x4321, 0x0007, path="sim://tarvik/Br\u00fccke-\U0001F50C")
    io = tarvik.DevIO(0x4321, 0x0007)
    assert io.Special.GetSelectedDevInfo() == ""
    assert io.Settings.GetConnectionStatus()
    assert io.Special.GetSelectedDevInfo() == sim.path(device) == "sim://tarvik/Br\u00fccke-\U0001F50C"


# Nine bytes in and out

PINS = bytes([2, 1, 0, 2, 1, 0, 2, 1, 1])


@pytest.mark.parametrize("pins", [
    PINS + b"\xee\xee\xee",
    bytearray(PINS + b"\xee"),
    memoryview(PINS + b"\xee\xee"),
    array.array("B", PINS),
])
def test_nine_bytes_in_takes_the_first_nine_of_any_bytes_like(io, chip, pins):
    assert io.Settings.SetGpioConfig(C.PWRUP_DEFAULTS_ONLY, pins, 0x0003, 0x01F0) == 0
    assert chip.state.chip_power_up.pin_des == PINS
    assert io.Settings.SetAllChipSettings(C.CURRENT_SETTINGS_ONLY, pins, 1, 2, True, 2, False) == 0
    assert chip.state.chip_current.pin_des == PINS


@pytest.mark.parametrize("pins", [None, b"", PINS[:8]])
def test_nine_bytes_in_refuses_absent_or_short_arrays_unsent(connected, sim, device, pins):
    assert connected.Settings.SetGpioConfig(C.BOTH, pins, 0, 0) == tarvik.ERR_PARAM_1
    assert connected.Settings.SetAllChipSettings(C.BOTH, pins, 0, 0, False, 0, False) == \
        tarvik.ERR_PARAM_1
    assert sim.requests(device) == []


def test_nine_bytes_out_fills_the_first_nine_in_place(io, chip):
    chip.state.chip_power_up.pin_des = PINS
    pins = bytearray(b"\xee" * 12)
    assert io.Settings.GetGpioPinDesignations(C.PWRUP_DEFAULTS_ONLY, pins) == 0
    assert pins == PINS + b"\xee\xee\xee"


def test_nine_bytes_out_stays_on_failure(connected, sim, device):
    pins = bytearray(range(9))
    sim.fail_next(device, Access.Read, Outcome.TimedOut)
    assert connected.Settings.GetGpioPinDesignations(C.CURRENT_SETTINGS_ONLY, pins) == \
        tarvik.ERR_REPORT_READ
    assert connected.Settings.GetGpioPinDesignations(C.BOTH, pins) == tarvik.ERR_PARAM_1
    assert pins == bytearray(range(9))


def test_nine_bytes_out_refuses_short_absent_or_read_only_arrays(connected, sim, device):
    short = bytearray(8)
    assert connected.Settings.GetGpioPinDesignations(C.CURRENT_SETTINGS_ONLY, short) == \
        tarvik.ERR_PARAM_1
    assert connected.Settings.GetGpioPinDesignations(C.CURRENT_SETTINGS_ONLY, None) == \
        tarvik.ERR_PARAM_1
    assert sim.requests(device) == []
    with pytest.raises(TypeError):
        connected.Settings.GetGpioPinDesignations(C.CURRENT_SETTINGS_ONLY, bytes(9))


# Transfer arrays


@pytest.fixture
def inverting(chip):
    """Transfers of 4 bytes to a peripheral that answers each byte inverted."""
    chip.state.spi_current.txfer_size = 4
    chip.attach(lambda mosi: mosi ^ 0xFF)


@pytest.mark.usefixtures("inverting")
def test_transfer_fills_the_receive_array_in_place(connected):
    rx = bytearray(b"\xee" * 6)
    assert connected.Functions.TxferSpiData(b"\x01\x02\x03\x04\x05\x06", rx) == 0
    assert rx == bytes([0xFE, 0xFD, 0xFC, 0xFB, 0, 0])


@pytest.mark.usefixtures("inverting")
def test_transfer_with_one_array_both_ways_sends_what_it_held(connected):
    data = bytearray(b"\x10\x20\x30\x40")
    assert connected.Functions.TxferSpiData(data, data) == 0
    assert data == bytes([0xEF, 0xDF, 0xCF, 0xBF])


@pytest.mark.usefixtures("inverting")
def test_transfer_into_a_memoryview_writes_through(connected):
    backing = bytearray(b"\xee" * 8)
    assert connected.Functions.TxferSpiData(b"\x00\x01\x02\x03", memoryview(backing)[2:6]) == 0
    assert backing == b"\xee\xee\xff\xfe\xfd\xfc\xee\xee"


@pytest.mark.usefixtures("inverting")
@pytest.mark.parametrize("tx_length, rx_length", [(3, 4), (4, 3), (0, 4)])
def test_short_transfer_arrays_are_refused_after_the_settings_read(connected, sim, device,
                                                                   tx_length, rx_length):
    rx = bytearray(b"\xee" * rx_length)
    assert connected.Functions.TxferSpiData(bytes(tx_length), rx) == tarvik.ERR_PARAM_1
    assert rx == bytes(rx_length)
    assert commands(sim.requests(device)) == [CMD_GET_SPI_SETTINGS]


@pytest.mark.usefixtures("inverting")
def test_absent_transfer_arrays_are_refused_unsent(connected, sim, device):
    rx = bytearray(b"\xee" * 4)
    assert connected.Functions.TxferSpiData(None, rx) == tarvik.ERR_PARAM_1
    assert connected.Functions.TxferSpiData(b"\x00" * 4, None) == tarvik.ERR_PARAM_1
    assert rx == b"\xee" * 4
    assert sim.requests(device) == []
    with pytest.raises(TypeError):
        connected.Functions.TxferSpiData(b"\x00" * 4, b"read-only")


@pytest.mark.usefixtures("inverting")
def test_failure_before_the_first_chunk_gives_zeros(connected, sim, device):
    rx = bytearray(b"\xee" * 4)
    sim.fail_next(device, Access.Read, Outcome.TimedOut)
    assert connected.Functions.TxferSpiData(b"\x55" * 4, rx) == tarvik.ERR_REPORT_READ
    assert rx == bytes(4)


# Integers


def test_id_getters_give_the_id_or_the_return_code(io, chip, sim, device):
    chip.state.usb.vid = 0xFEDC
    chip.state.usb.pid = 0x8001
    assert io.Settings.GetVid() == 0xFEDC
    assert io.Settings.GetPid() == 0x8001
    sim.fail_next(device, Access.Read, Outcome.TimedOut)
    assert io.Settings.GetVid() == tarvik.ERR_REPORT_READ
    sim.unplug(device)
    assert io.Settings.GetPid() == tarvik.ERR_REPORT_WRITE


def test_results_are_plain_integers(io, chip):
    chip.state.eeprom = bytes(range(256))
    assert io.Functions.ReadEEProm(0x56) == 0x56
    assert type(io.Functions.ReadEEProm(0x56)) is int
    assert io.Settings.GetConnectionStatus() is True
    with pytest.raises(TypeError):
        io.Functions.ReadEEProm(256)


def test_constants_and_descriptions():
    assert (C.OFF, C.DISABLED, C.ON, C.ENABLED) == (0, 0, 1, 1)
    assert (C.CURRENT_SETTINGS_ONLY, C.PWRUP_DEFAULTS_ONLY, C.BOTH) == (0, 1, 2)
    assert tarvik.ERR_REPORT_READ == -107
    assert tarvik.describe(-107).startswith("ERR_REPORT_READ (-107): ")
    assert tarvik.describe(tarvik.ERR_PARAM_1).startswith("ERR_PARAM_1 (-201): ")
    assert "not a return code" in tarvik.describe(5)
