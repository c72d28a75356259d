"""A simulated chip for every test, in use by the library for the test's duration."""

import importlib
import pathlib
import sys

import pytest

import tarvik
from tarvik.sim import SimHost

VID = 0x1234
PID = 0x0042


@pytest.fixture
def sim():
    host = SimHost()
    host.add_chip(VID, PID)
    with host.use():
        yield host
    assert host.problems == []


@pytest.fixture
def device():
    return 0


@pytest.fixture
def chip(sim, device):
    return sim.chip(device)


@pytest.fixture
def io(sim):
    return tarvik.DevIO(VID, PID)


@pytest.fixture
def connected(io, sim):
    """The link connected, and the log emptied of what that cost."""
    assert io.Settings.GetConnectionStatus()
    sim.clear_events()
    return io


def import_example(name):
    """The example program examples/python/NAME.py as a module."""
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples" / "python"))
    try:
        return importlib.import_module(name)
    finally:
        sys.path.pop(0)
