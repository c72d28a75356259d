"""tarvik.flash against the simulated flash: bytes in and out, progress, cancelling, and
FlashError with the library's code on failure."""

import random

import pytest

import tarvik
import tarvik.flash
from tarvik.flash import FlashError, FlashVerifyError, SpiFlash
from tarvik.sim import SpiNorFlash

from test_stubs import STUBS, runtime_parameters, stub_names


@pytest.fixture
def part(chip, sim):
    flash = SpiNorFlash(size=256 * 1024, jedec_id=b"\xef\x40\x12", busy_status_reads=0)
    flash.use_clock(sim)
    chip.attach(flash)
    return flash


def test_probe_write_read_verify(connected, part):
    layer = SpiFlash()
    info = layer.probe()
    assert info["jedec_id"] == b"\xef\x40\x12"
    assert info["manufacturer"] == "Winbond"
    assert info["size"] == 256 * 1024
    assert info["erase_sizes"] == [4096, 32768, 65536]
    assert info["address_bytes"] == 3 and info["sfdp"] and not info["protected"]

    image = random.Random(3).randbytes(9000)
    result = layer.write(image, offset=0x1234)
    assert result["verified"] and result["bytes_erased"] == 0
    assert part.memory[0x1234:0x1234 + len(image)] == image
    assert layer.read(0x1234, len(image)) == image
    assert layer.write(bytearray(image), 0x1234)["bytes_programmed"] == 0
    layer.verify(memoryview(image), 0x1234)
    with pytest.raises(FlashVerifyError) as error:
        layer.verify(image, 0x1235)
    assert error.value.code == tarvik.ERR_FLASH_VERIFY
    assert error.value.address == 0x1235

    assert layer.erase(0x2000, 0x1000)["bytes_erased"] == 4096
    assert part.memory[0x2000:0x3000] == b"\xff" * 0x1000
    assert layer.erase()["bytes_erased"] == 0  # the whole chip
    assert part.memory == b"\xff" * (256 * 1024)
    layer.program(b"\x0f\xf0", 10)
    assert layer.read(10, 2) == b"\x0f\xf0"


def test_progress_reports_and_cancels(connected, part):
    seen = []
    layer = SpiFlash(progress=lambda phase, done, total: seen.append((phase, done, total)))
    part.memory = bytes(256 * 1024)
    layer.write(b"\x55" * 5000, 100)
    phases = [phase for phase, _, _ in seen]
    assert phases[0] == "read" and phases[-1] == "verify"
    assert {"erase", "program"} <= set(phases)
    assert all(done <= total for _, done, total in seen)

    with pytest.raises(FlashError) as error:
        SpiFlash(progress=lambda phase, done, total: phase != "program").write(b"\x00" * 5000)
    assert error.value.code == tarvik.ERR_FLASH_CANCELLED

    def fails(phase, done, total):
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        SpiFlash(progress=fails).read(0, 10)
    # The second run completes what the cancelled one left.
    assert SpiFlash().write(b"\x00" * 5000)["verified"]


def test_failures_raise_with_the_code(connected, chip, sim):
    protected = SpiNorFlash(size=64 * 1024, status=0x3C, busy_status_reads=0)
    chip.attach(protected)
    with pytest.raises(FlashError, match="ERR_FLASH_PROTECTED") as error:
        SpiFlash().write(b"\x00")
    assert error.value.code == tarvik.ERR_FLASH_PROTECTED
    assert SpiFlash(clear_protection=True).write(b"\x00")["verified"]
    with pytest.raises(FlashError) as error:
        SpiFlash().write(bytes(64 * 1024 + 1))
    assert error.value.code == tarvik.ERR_FLASH_RANGE
    chip.attach(SpiNorFlash(size=64 * 1024, sfdp=False, jedec_id=b"\xa5\x40\x10"))
    with pytest.raises(FlashError) as error:
        SpiFlash().probe()
    assert error.value.code == tarvik.ERR_FLASH_UNKNOWN_SIZE
    assert SpiFlash(size=64 * 1024).probe()["sfdp"] is False
    with pytest.raises(TypeError):
        SpiFlash().write(None)


def test_the_transfer_size_is_restored(connected, chip, part):
    chip.state.spi_current.txfer_size = 11
    SpiFlash().write(b"\x12" * 600)
    assert chip.state.spi_current.txfer_size == 11


def test_the_stubs_name_what_the_module_has():
    names = stub_names(STUBS / "flash.pyi")
    for member, parameters in names["SpiFlash"].items():
        if member != "__init__":
            assert runtime_parameters(getattr(SpiFlash, member))[1:] == parameters[1:], member
    assert {n for n in vars(SpiFlash) if not n.startswith("_")} <= set(names["SpiFlash"])
    assert {"FlashError", "FlashVerifyError"} <= set(names)
    assert issubclass(FlashVerifyError, FlashError) and issubclass(FlashError, RuntimeError)
    assert tarvik.flash.FlashError is FlashError
