"""A flash programmed and verified from Python through the simulator, with the example's
driver, checked against the simulated part's own memory."""

import pathlib
import random
import sys

import pytest

from tarvik.sim import SpiNorFlash

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples" / "python"))
import flash_bench  # noqa: E402


@pytest.fixture
def flash(chip):
    part = SpiNorFlash(size=16 * 1024, jedec_id=b"\xc2\x20\x14", busy_status_reads=3)
    chip.attach(part)
    return part


def test_flash_programmed_and_verified(connected, flash):
    driver = flash_bench.Flash(connected)
    assert driver.read_id() == b"\xc2\x20\x14"
    image = random.Random(1).randbytes(5000)
    assert driver.program(0x0100, image)
    memory = flash.memory
    assert memory[0x0100:0x0100 + len(image)] == image
    assert memory[:0x0100] == b"\xff" * 0x0100
    assert flash.erases == 2
    assert flash.programs == (len(image) + 255) // 256
    assert flash.status == 0


def test_reprogramming_needs_the_erase(connected, flash):
    driver = flash_bench.Flash(connected)
    driver.program_page(0, b"\x0f" * 16)
    driver.program_page(0, b"\xf0" * 16)
    assert driver.read(0, 16) == bytes(16)


def test_a_failed_transfer_raises_with_its_description(connected, flash, sim, device):
    from tarvik.sim import Access, Outcome
    driver = flash_bench.Flash(connected)
    driver.read_id()
    sim.fail_next(device, Access.Read, Outcome.TimedOut)
    with pytest.raises(flash_bench.FlashError, match="ERR_REPORT_READ"):
        driver.read_id()


def test_the_example_runs(monkeypatch, capsys):
    monkeypatch.setattr(sys, "argv", ["flash_bench.py", "--bytes", "1024"])
    assert flash_bench.main()
    assert "1024 bytes programmed and verified" in capsys.readouterr().out
