#!/usr/bin/env python3
"""Lists the attached chips and shows one through the Pythonic device API.

By default the chip is simulated, so the tour runs anywhere:

    python3 examples/python/device_tour.py

With --device VID:PID (hexadecimal), and --serial S to choose among several, it reads a real
chip instead; on it, it changes only the SPI transfer size, unless --write is given (then it also
drives GPIO 0 high as an output and writes EEPROM bytes 0 to 3).
"""

import argparse
import contextlib
import sys

import tarvik


def tour(vid, pid, serial=None, write=False):
    """Prints what the chip holds; returns True when every step worked."""
    for info in tarvik.devices(vid, pid):
        print(f"chip {info.index}: {info.path} serial {info.serial!r}")
    try:
        with tarvik.Device(vid, pid, serial=serial) as dev:
            print(f"{dev.usb.manufacturer} / {dev.usb.product}, power {dev.usb.power}")
            print("SPI now:     ", dev.spi.settings.current.read())
            print("SPI power-up:", dev.spi.settings.power_up.read())
            print("received:", dev.spi.transfer(b"\x9f\x00\x00\x00").hex())
            if write:
                dev.gpio[0].is_input = False
                dev.gpio[0].value = 1
                dev.eeprom[0:4] = b"tour"
            print(
                "GPIO:",
                " ".join(
                    f"{pin.pin}={pin.value}{'i' if pin.is_input else 'o'}" for pin in dev.gpio
                ),
            )
            print("EEPROM 0..15:", dev.eeprom[0:16].hex())
            print("status:", dev.status)
    except tarvik.TarvikError as error:
        print(f"failed: {error} [{error.name}]", file=sys.stderr)
        return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--device", help="VID:PID of a real chip (hexadecimal)")
    parser.add_argument("--serial", help="the serial number of the chip to open")
    parser.add_argument("--write", action="store_true", help="drive GPIO 0, write 4 EEPROM bytes")
    args = parser.parse_args()

    with contextlib.ExitStack() as stack:
        if args.device:
            vid, pid = (int(part, 16) for part in args.device.split(":"))
        else:
            from tarvik.sim import SimHost, SpiLoopback

            vid, pid = 0x1234, 0x0042
            sim = SimHost()
            sim.chip(sim.add_chip(vid, pid, serial="TOUR-1")).attach(SpiLoopback())
            stack.enter_context(sim.use())
            args.write = True
        return tour(vid, pid, args.serial, args.write)


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
