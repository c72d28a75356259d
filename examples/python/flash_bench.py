#!/usr/bin/python3
"""Programs an SPI NOR flash behind a Tarvik chip and verifies it, from Python.

By default the chip and the flash are simulated, so the bench runs anywhere:

    PYTHONPATH=build/python /usr/bin/python3 examples/python/flash_bench.py

With --device VID:PID (hexadecimal) it drives a real chip with a flash on its SPI bus instead.
The image goes through the library's flash layer (tarvik.flash); the class Flash below shows the
commands underneath: each flash command is one SPI transaction, so the chip's transfer size is set
to the command's length before a transfer of another length.
"""

import argparse
import random
import sys

import tarvik
import tarvik.flash
from tarvik import DllConstants

READ_ID = 0x9F
READ = 0x03
WRITE_ENABLE = 0x06
PAGE_PROGRAM = 0x02
SECTOR_ERASE = 0x20
READ_STATUS = 0x05
STATUS_WIP = 0x01
PAGE_SIZE = 256
SECTOR_SIZE = 4096


class FlashError(Exception):
    """A transfer failed; carries the library's return code."""

    def __init__(self, what, code):
        super().__init__(f"{what}: {tarvik.describe(code)}")
        self.code = code


class Flash:
    """An SPI NOR flash on the chip's bus, driven through the facade."""

    def __init__(self, io, max_status_reads=10000):
        self.io = io
        self.max_status_reads = max_status_reads
        self.transfers = 0
        self._size = None

    def transact(self, tx):
        """One SPI transaction; returns the bytes received."""
        if len(tx) != self._size:
            code = self.io.Settings.SetSpiTxferSize(DllConstants.CURRENT_SETTINGS_ONLY, len(tx))
            if code != 0:
                raise FlashError("setting the transfer size", code)
            self._size = len(tx)
        rx = bytearray(len(tx))
        code = self.io.Functions.TxferSpiData(tx, rx)
        self.transfers += 1
        if code != 0:
            raise FlashError("SPI transfer", code)
        return bytes(rx)

    @staticmethod
    def _command(opcode, address, extra=b""):
        return bytes([opcode]) + address.to_bytes(3, "big") + bytes(extra)

    def read_id(self):
        return self.transact(bytes([READ_ID, 0, 0, 0]))[1:4]

    def wait_ready(self):
        for _ in range(self.max_status_reads):
            if self.transact(bytes([READ_STATUS, 0]))[1] & STATUS_WIP == 0:
                return
        raise TimeoutError("the flash stayed busy")

    def erase_sector(self, address):
        self.transact(bytes([WRITE_ENABLE]))
        self.transact(self._command(SECTOR_ERASE, address))
        self.wait_ready()

    def program_page(self, address, data):
        self.transact(bytes([WRITE_ENABLE]))
        self.transact(self._command(PAGE_PROGRAM, address, data))
        self.wait_ready()

    def read(self, address, length):
        return self.transact(self._command(READ, address, bytes(length)))[4:]

    def program(self, address, image):
        """Erases the sectors the image covers, programs it page by page and reads it back;
        returns True when what was read equals the image."""
        for sector in range(address - address % SECTOR_SIZE, address + len(image), SECTOR_SIZE):
            self.erase_sector(sector)
        for offset in range(0, len(image), PAGE_SIZE):
            self.program_page(address + offset, image[offset:offset + PAGE_SIZE])
        read_back = b"".join(self.read(address + offset, min(PAGE_SIZE, len(image) - offset))
                             for offset in range(0, len(image), PAGE_SIZE))
        return read_back == image


def run(io, image, clock=None):
    """Writes the image with the library's flash layer (tarvik.flash), which finds the flash's
    size and geometry itself, changes only what differs and verifies by read-back."""
    if not io.Settings.GetConnectionStatus():
        print("no chip with these IDs is attached")
        return False
    layer = tarvik.flash.SpiFlash()
    info = layer.probe()
    print(f"flash ID {info['jedec_id'].hex()}, {info['size']} bytes")
    if len(image) > info["size"]:
        print(f"an image of {len(image)} bytes does not fit the flash of {info['size']} bytes")
        return False
    result = layer.write(image)
    took = f", {clock()} ms of simulated time" if clock else ""
    print(f"{len(image)} bytes programmed and {'verified' if result['verified'] else 'NOT verified'}"
          f" ({result['bytes_erased']} bytes erased, {result['bytes_programmed']} programmed){took}")
    return result["verified"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--device", help="VID:PID of a real chip (hexadecimal)")
    parser.add_argument("--bytes", type=int, default=2 * SECTOR_SIZE, help="image size")
    args = parser.parse_args()
    image = random.Random(7).randbytes(args.bytes)

    if args.device:
        vid, pid = (int(part, 16) for part in args.device.split(":"))
        with tarvik.DevIO(vid, pid) as io:
            return run(io, image)

    from tarvik.sim import SimHost, SpiNorFlash
    sim = SimHost()
    device = sim.add_chip(0x1234, 0x0042)
    flash = SpiNorFlash(size=64 * 1024)
    sim.chip(device).attach(flash)
    with sim.use(), tarvik.DevIO(0x1234, 0x0042) as io:
        ok = run(io, image, clock=lambda: sim.now_ms)
    return ok and flash.memory[:len(image)] == image


if __name__ == "__main__":
    try:
        sys.exit(0 if main() else 1)
    except (FlashError, tarvik.flash.FlashError) as error:
        print(error)
        sys.exit(1)
