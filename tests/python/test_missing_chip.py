"""A chip that is not attached: opening it says so, in words about chips rather than the meaning
of the return code it carries, and the error keeps its words across pickling."""

import pickle

import pytest

import tarvik
from conftest import PID, VID


@pytest.mark.parametrize(
    "how, named",
    [
        ({"pid": 0x0777}, "chip 1234:0777"),
        ({"serial": "NOPE"}, "chip 1234:0042 with serial 'NOPE'"),
        ({"index": 3}, "chip 1234:0042 at index 3"),
    ],
)
def test_a_missing_chip_is_said_to_be_missing(sim, how, named):
    pid = how.pop("pid", PID)
    with pytest.raises(tarvik.NoDeviceError) as caught:
        tarvik.Device(VID, pid, **how)
    error = caught.value
    text = str(error)
    assert text.startswith(f"{named}: no such chip is attached"), text
    assert "device table" not in text
    assert "tarvik.devices(vid, pid)" in text
    assert (error.code, error.name, error.missing) == (tarvik.ERR_DEV_INDEX, "ERR_DEV_INDEX", True)
    assert error.meaning == "no such chip is attached"
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is tarvik.NoDeviceError
    assert (str(copy), copy.code, copy.missing, copy.meaning) == (
        text,
        error.code,
        True,
        error.meaning,
    )


def test_a_chip_that_went_away_keeps_the_code_s_own_words(sim):
    with tarvik.Device(VID, PID) as dev:
        sim.unplug(0)
        with pytest.raises(tarvik.NoDeviceError) as caught:
            dev.gpio.values
        assert not caught.value.missing
        assert caught.value.meaning == tarvik.RETURN_CODES[tarvik.ERR_REPORT_WRITE].meaning
        sim.plug(0)
