"""Dispose and the `with` release of the wrappers and of DevIO."""

import pytest

import tarvik
from conftest import PID, VID


def test_wrapper_with_block_disposes_and_the_wrapper_still_serves(io):
    with io.Settings as settings:
        assert settings is io.Settings
        assert settings.GetConnectionStatus()
    # Disposed now; calls are served all the same, and Dispose stays idempotent.
    assert io.Settings.GetConnectionStatus()
    io.Settings.Dispose()
    assert io.Settings.GetSerialNumber() is not None


def test_with_block_passes_exceptions_on(io):
    with pytest.raises(KeyError):
        with io.Functions:
            raise KeyError("from the block")
    assert io.Functions.GetSpiBusCurOwner() >= 0


def test_devio_with_block_disposes_its_wrappers(sim, device):
    with tarvik.DevIO(VID, PID) as io:
        assert io.Settings.GetConnectionStatus()
    for _ in range(2):
        io.Functions.Dispose()
        io.Settings.Dispose()
        io.Special.Dispose()
    assert io.Special.GetDevCount() == 1
    assert io.Special.GetSelectedDevInfo() == sim.path(device)


def test_devio_dispose_leaves_the_wrappers_alone(io):
    functions = io.Functions
    io.Dispose()
    io.Dispose()
    assert io.Functions is functions
    assert io.Settings.GetConnectionStatus()
    assert io.Special.GetDevCount() == 1


def test_wrappers_outlive_their_devio(sim):
    settings = tarvik.DevIO(VID, PID).Settings
    assert settings.GetConnectionStatus()
