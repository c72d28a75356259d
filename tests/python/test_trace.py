"""tarvik.trace(): the library's tracing host from Python, over the simulated host in use."""

import re

import pytest

import tarvik
from conftest import PID, VID


def test_every_report_is_a_line_with_a_time_stamp(sim):
    lines = []
    with tarvik.trace(lines.append):
        io = tarvik.DevIO(VID, PID)
        assert io.Functions.GetSpiBusCurOwner() == 0
    sent = [line for line in lines if " > " in line]
    received = [line for line in lines if " < " in line]
    assert sent and len(sent) == len(received)
    assert all(re.match(r"\[ *\d+\.\d{6}\] ", line) for line in lines)
    assert sent[-1].endswith("> [00] 10")
    # After the block the host is untraced again.
    count = len(lines)
    assert io.Functions.GetSpiBusCurOwner() == 0
    assert len(lines) == count


def test_password_bytes_are_masked(sim, chip):
    lines = []
    io = tarvik.DevIO(VID, PID)
    assert io.Settings.SetPasswdEnStatus(True, "pa55word") == 0
    with tarvik.trace(lines.append):
        assert io.Functions.EnterAccessPasswd("pa55word") == 0
    assert chip.state.access_granted
    entry = [line for line in lines if "> [00] 70" in line]
    assert len(entry) == 1 and entry[0].endswith("** ** ** ** ** ** ** **")
    assert not any("70 61 35 35" in line for line in lines)  # "pa55"


def test_a_failing_sink_raises_after_the_call(sim):
    def sink(line):
        raise ValueError("sink refused")

    io = tarvik.DevIO(VID, PID)
    with tarvik.trace(sink):
        with pytest.raises(ValueError, match="sink refused"):
            io.Functions.GetSpiBusCurOwner()
    assert io.Functions.GetSpiBusCurOwner() == 0
