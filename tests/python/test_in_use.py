"""A chip that another process holds: the link is refused it, and the Pythonic layer says so
with DeviceInUseError instead of a missing chip or a time-out."""

import errno
import pickle

import pytest

import tarvik
from conftest import PID, VID
from tarvik.sim import Access, Outcome

IN_USE_TEXT = "in use by another process"


def test_module_tells_why_an_open_failed():
    assert tarvik.describe_open_error(tarvik.DEVICE_IN_USE) == IN_USE_TEXT
    assert tarvik.describe_open_error(0) == ""
    assert tarvik.describe_open_error(errno.EACCES) == "permission denied"
    assert issubclass(tarvik.DeviceInUseError, tarvik.NoDeviceError)


def test_open_of_a_held_chip_raises_in_use(sim):
    sim.hold_elsewhere(0, True)
    with pytest.raises(tarvik.DeviceInUseError) as caught:
        tarvik.Device(VID, PID)
    assert tarvik.last_open_error() == tarvik.DEVICE_IN_USE
    assert IN_USE_TEXT in str(caught.value)
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is tarvik.DeviceInUseError and str(copy) == str(caught.value)

    sim.hold_elsewhere(0, False)
    with tarvik.Device(VID, PID) as dev:
        assert dev.eeprom[0] == 0
    assert tarvik.last_open_error() == 0


# Another process takes the chip while this one has lost it: when the Device next opens it
# (after it came back under its path, or after a failed exchange), the claim is refused. (A
# listing no longer moves the Device off its chip: test_many_devices.py.)
@pytest.mark.parametrize(
    "interrupt",
    [
        lambda sim: (sim.unplug(0), sim.plug(0)),
        lambda sim: sim.fail_next(0, Access.Write, Outcome.Failed),
        lambda sim: sim.fail_next(0, Access.Read, Outcome.TimedOut),
    ],
    ids=["unplugged-and-back", "write-fails", "answer-times-out"],
)
def test_operation_on_a_chip_taken_elsewhere_raises_in_use(sim, interrupt):
    with tarvik.Device(VID, PID) as dev:
        assert dev.eeprom[1] == 0
        sim.hold_elsewhere(0, True)
        interrupt(sim)
        with pytest.raises(tarvik.DeviceInUseError) as caught:
            dev.eeprom[1]
        assert IN_USE_TEXT in str(caught.value)
        assert tarvik.last_open_error() == tarvik.DEVICE_IN_USE
        sim.hold_elsewhere(0, False)
    with tarvik.Device(VID, PID) as fresh:
        assert fresh.eeprom[1] == 0


def test_other_open_errors_stay_no_device(sim):
    sim.set_open_error(0, errno.EACCES)
    with pytest.raises(tarvik.NoDeviceError) as caught:
        tarvik.Device(VID, PID)
    assert not isinstance(caught.value, tarvik.DeviceInUseError)
    assert tarvik.last_open_error() == errno.EACCES
    sim.set_open_error(0, 0)
    with tarvik.Device(VID, PID) as dev:
        assert dev.eeprom[0] == 0


def test_simulator_arguments_are_checked(sim):
    with pytest.raises(ValueError):
        sim.set_open_error(0, -1)
    with pytest.raises(IndexError):
        sim.hold_elsewhere(99, True)
