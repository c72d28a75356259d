"""The gang figure from Python: a flash write on each of N simulated chips, one tarvik.Device and
one thread per chip, against one chip alone, on the simulator's wall clock (its modelled link
time passes for real, each chip on a link of its own).

    PYTHONPATH=build/python python3 bench/python_gang.py [KiB per chip]

Prints "python gang <N> chips: <aggregate KiB/s>, <ratio> of N x one chip" for N = 1, 2, 4, 8.
"""

import sys
import threading
import time

import tarvik
from tarvik.sim import SimHost, SpiNorFlash

VID, PID = 0x1234, 0x0042


def write_all(chips: int, image: bytes) -> float:
    """Seconds for writing `image` onto `chips` fresh chips at once."""
    host = SimHost()
    flashes = []
    for n in range(chips):
        device = host.add_chip(VID, PID, serial=f"GANG-{n}")
        flash = SpiNorFlash(size=1024 * 1024)
        flash.use_clock(host)
        host.chip(device).attach(flash)
        flashes.append(flash)
    host.set_link_timing(1000)
    host.set_wall_clock(True)
    with host.use():
        devices = [tarvik.Device(VID, PID, index=n) for n in range(chips)]
        failures = []

        def write(dev: tarvik.Device) -> None:
            try:
                dev.flash.write(image, 0)
            except tarvik.TarvikError as failure:
                failures.append(failure)

        threads = [threading.Thread(target=write, args=(dev,)) for dev in devices]
        start = time.monotonic()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        took = time.monotonic() - start
        for dev in devices:
            dev.close()
    if failures or any(f.memory[: len(image)] != image for f in flashes):
        raise SystemExit(f"a write failed or left the wrong image: {failures}")
    return took


def main() -> None:
    kib = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    image = bytes((i * 7 + i // 256) & 0xFF for i in range(kib * 1024))
    tarvik.set_spi_poll_policy(tarvik.SpiPollPolicy.FAST)
    tarvik.set_spi_sized_transfer(True)
    alone = kib / write_all(1, image)
    for chips in (1, 2, 4, 8):
        rate = chips * kib / write_all(chips, image)
        ratio = rate / (chips * alone)
        print(f"python gang {chips} chips: {rate:.2f} KiB/s, {ratio:.2f} of N x one chip")


if __name__ == "__main__":
    main()
