"""The flash bench from Python: write protection read, set, cleared and locked on a simulated part
of the common layout; layouts of regions from files and images; ranged reads, verifies, writes,
erases and programs; and the plan of a write with its map and time."""

import random
import struct

import pytest

import tarvik
import tarvik.flash
from tarvik.flash import FlashError, SpiFlash
from tarvik.sim import SpiNorFlash

from conftest import PID, VID
from test_stubs import STUBS, stub_names

MiB = 1 << 20


@pytest.fixture
def common(chip, sim):
    """An 8 MiB part of a family of the table: SR1 to SR3, its tables give SR2 its own write
    opcode, QE set."""
    flash = SpiNorFlash(size=8 * MiB, jedec_id=b"\xef\x40\x17", busy_status_reads=0,
                        protection="common", status2=0x02, quad_enable_requirement=6)
    flash.use_clock(sim)
    chip.attach(flash)
    return flash


def test_protection_read_set_cleared_and_locked(connected, common):
    layer = SpiFlash()
    p = layer.read_protection()
    assert p["layout"] == "common" and p["registers"] == [0, 2, 0]
    assert p["range"] == (0, 0) and not p["active"] and p["quad_enable"]
    p = layer.set_protection(0, 128 * 1024)
    assert p["range"] == (0, 128 * 1024) and p["bits"]["TB"] and p["bits"]["BP0"]
    assert common.status_registers == (0x24, 0x02, 0x00)  # QE kept
    assert common.protected(0, 1) and not common.protected(128 * 1024, 8 * MiB)

    with pytest.raises(FlashError) as error:
        layer.set_protection(0, 12 * 1024)
    assert error.value.code == tarvik.ERR_FLASH_PROTECT_RANGE
    assert common.status_registers[0] == 0x24  # nothing changed
    nearest = tarvik.flash.encode_protection([0x24, 0x02], 8 * MiB, 0, 12 * 1024)
    assert not nearest["exact"]
    assert nearest["inside"] == (0, 8 * 1024) and nearest["around"] == (0, 16 * 1024)

    assert layer.clear_protection()["range"] == (0, 0)
    assert layer.lock_status_register()["register_lock"] == "write-protect"


def test_a_change_the_protection_covers(connected, common):
    layer = SpiFlash()
    layer.set_protection(0, 128 * 1024)
    layer.write(b"\x5a" * 16, 0x20000)  # outside: goes ahead
    with pytest.raises(FlashError) as error:
        layer.write(b"\x5a" * 16, 0x100)
    assert error.value.code == tarvik.ERR_FLASH_PROTECTED
    SpiFlash(clear_protection=True).write(b"\x5a" * 16, 0x100)
    assert common.memory[0x100:0x110] == b"\x5a" * 16
    assert common.status_registers == (0x24, 0x02, 0x00)  # set back
    SpiFlash(clear_protection=True, restore_protection=False).write(b"\x00" * 16, 0x100)
    assert common.status_registers == (0x00, 0x02, 0x00)


def test_a_locked_register_raises(connected, chip, sim):
    part = SpiNorFlash(size=8 * MiB, jedec_id=b"\xef\x40\x17", busy_status_reads=0,
                       protection="common", status=0x84, write_protect_pin=True)
    chip.attach(part)
    with pytest.raises(FlashError) as error:
        SpiFlash().clear_protection()
    assert error.value.code == tarvik.ERR_FLASH_STATUS_LOCKED
    assert part.status_registers[0] == 0x84


def test_a_part_of_another_layout_is_shown_raw(connected, chip):
    chip.attach(SpiNorFlash(size=MiB, status=0x04, busy_status_reads=0))
    p = SpiFlash().read_protection()
    assert p["layout"] == "unknown" and p["range"] is None and p["active"]
    with pytest.raises(FlashError) as error:
        SpiFlash().set_protection(0, 0)
    assert error.value.code == tarvik.ERR_FLASH_PROTECT_UNKNOWN
    # Chosen: the part is taken to follow the common layout.
    assert SpiFlash(protect_layout="common").read_protection()["range"] == (MiB - 64 * 1024,
                                                                           64 * 1024)
    decoded = tarvik.flash.decode_protection([0x04], MiB)
    assert decoded["range"] == (MiB - 64 * 1024, 64 * 1024)
    with pytest.raises(ValueError):
        SpiFlash(protect_layout="other")


def fmap_image():
    header = (b"__FMAP__" + bytes([1, 1]) + struct.pack("<QI", 0, 0x4000) +
              b"FLASH".ljust(32, b"\0") + struct.pack("<H", 2))
    areas = (struct.pack("<II", 0, 0x1000) + b"BOOT".ljust(32, b"\0") + b"\0\0" +
             struct.pack("<II", 0x2000, 0x2000) + b"MAIN".ljust(32, b"\0") + b"\0\0")
    return bytes(0x100) + header + areas + bytes(0x4000 - 0x100 - len(header) - len(areas))


def test_layouts_from_files_and_images():
    regions = tarvik.flash.parse_layout(b"0:fff boot\n2000:3fff main\n")
    assert regions == [{"name": "boot", "offset": 0, "length": 0x1000},
                       {"name": "main", "offset": 0x2000, "length": 0x2000}]
    assert tarvik.flash.layout_text(regions) == "00000000:00000fff boot\n00002000:00003fff main\n"
    assert [(r["offset"], r["length"]) for r in tarvik.flash.find_fmap(fmap_image())] == [
        (r["offset"], r["length"]) for r in regions]
    assert tarvik.flash.select_regions(regions, ["main", "boot"], 0x4000) == [(0, 0x1000),
                                                                             (0x2000, 0x2000)]
    with pytest.raises(FlashError) as error:
        tarvik.flash.parse_layout(b"0:fff boot\n800:1fff main\n")
    assert error.value.code == tarvik.ERR_FLASH_REGIONS
    assert "regions boot and main in the layout file overlap" in str(error.value)
    with pytest.raises(FlashError) as error:
        tarvik.flash.select_regions(regions, ["bios"], 0x4000)
    assert "it has boot, main" in str(error.value)
    with pytest.raises(FlashError):
        tarvik.flash.find_descriptor(fmap_image())


def test_ranges_plan_and_map(connected, chip, sim):
    part = SpiNorFlash(size=256 * 1024, busy_status_reads=0)
    part.use_clock(sim)
    chip.attach(part)
    content = random.Random(1).randbytes(256 * 1024)
    part.memory = content
    layer = SpiFlash()
    ranges = [(0x1000, 0x100), (0x8000, 0x10)]
    image = layer.read(ranges=ranges)
    assert len(image) == 0x8010
    assert image[0x1000:0x1100] == content[0x1000:0x1100] and image[0] == 0xFF
    layer.verify(image, ranges=ranges)

    wanted = bytearray(image)
    wanted[0x1000:0x1100] = bytes(0x100)  # zeros: programmed without an erase
    wanted[0x8000:0x8010] = b"\xff" * 0x10  # ones: the block is erased, its other data kept
    link = layer.measure_link(clock_us=lambda: sim.now_us)
    plan = layer.plan(wanted, ranges=ranges, link=link)
    assert plan["erase"] == [(0x8000, 0x1000)]
    assert plan["bytes_programmed"] == 0x100 + 0x1000
    assert plan["bytes_unchanged"] == 0
    assert (0x1000, 0x1000, "programmed") in plan["changes"]
    assert (0x8000, 0x1000, "erased") in plan["changes"]
    assert plan["estimate_s"]["total"] >= plan["estimate_s"]["erase"] > 0
    assert part.memory == content  # the plan changed nothing

    # The write does what the plan said, in the ranges only, and says where it went.
    wanted[0x2000:0x8000] = bytes(0x6000)  # outside the ranges: kept
    done = layer.write(wanted, ranges=ranges)
    assert done["erased"] == [(0x8000, 0x1000)]
    assert done["programmed"] == [(0x1000, 0x100), (0x8000, 0x1000)]
    after = part.memory
    assert after[0x1000:0x1100] == bytes(0x100) and after[0x8000:0x8010] == b"\xff" * 0x10
    assert after[:0x1000] == content[:0x1000] and after[0x1100:0x8000] == content[0x1100:0x8000]
    assert after[0x8010:] == content[0x8010:]
    assert layer.erase(ranges=[(0x1000, 0x100)])["erased"] == [(0x1000, 0x1000)]
    layer.program(b"\x00" * 0x1100, ranges=[(0x1000, 0x10)])
    assert part.memory[0x1000:0x1011] == bytes(0x10) + b"\xff"
    with pytest.raises(ValueError):
        layer.write(wanted, 4, ranges=ranges)


def test_the_device_flash_has_the_same(sim, common):
    with tarvik.Device(VID, PID) as dev:
        assert dev.flash.set_protection(0, 0)["range"] == (0, 0)
        assert dev.flash.read_protection()["layout"] == "common"
        assert dev.flash.read(ranges=[(0, 4)]) == b"\xff" * 4
        assert dev.flash.plan(None, [(0, 0x1000)])["erase"] == []
        with pytest.raises(tarvik.TarvikError) as error:
            dev.flash.set_protection(0, 12 * 1024)
        assert error.value.code == tarvik.ERR_FLASH_PROTECT_RANGE


def test_the_stubs_name_the_module_functions():
    names = stub_names(STUBS / "flash.pyi")
    functions = {n for n, v in vars(tarvik.flash).items() if callable(v) and not isinstance(v, type)}
    assert functions <= set(names[""])
