#!/usr/bin/env python3
"""Follows chips as they arrive and depart, in an asyncio program: the watch's descriptor is
read by the event loop (add_reader), so the same loop can serve other work meanwhile.

By default the chips are simulated and the program plugs and unplugs a few of them itself:

    python3 examples/python/watch_chips.py

With --device VID:PID (hexadecimal) it follows real chips until interrupted (Ctrl+C), or for
--seconds S. (On Windows the watch's descriptor is not a socket, so asyncio cannot read it;
there, iterate the watch in a thread: ``await asyncio.to_thread(chips.next, 1.0)``.)
"""

import argparse
import asyncio
import contextlib
import sys

import tarvik


async def follow(vid, pid, seconds, on_ready=None):
    """Prints each event until `seconds` pass (None: until cancelled); returns the events."""
    loop = asyncio.get_running_loop()
    events = asyncio.Queue()
    seen = []
    with tarvik.watch(vid, pid) as chips:
        def readable():
            # Everything queued now; the descriptor stays readable while anything is left.
            while (event := chips.next(timeout=0)) is not None:
                events.put_nowait(event)

        loop.add_reader(chips.fileno(), readable)
        try:
            if on_ready is not None:
                on_ready()
            deadline = None if seconds is None else loop.time() + seconds
            while deadline is None or loop.time() < deadline:
                left = None if deadline is None else deadline - loop.time()
                try:
                    event = await asyncio.wait_for(events.get(), left)
                except asyncio.TimeoutError:
                    break
                what = "was there" if event.present else event.kind
                print(f"{what:9} {event.serial or '?':10} {event.path}")
                seen.append(event)
        finally:
            loop.remove_reader(chips.fileno())
    return seen


def simulated():
    """Three simulated chips that come and go while the watch follows them."""
    from tarvik.sim import SimHost

    vid, pid = 0x1234, 0x0042
    host = SimHost()
    host.add_chip(vid, pid, serial="BENCH-1")

    def plug_and_unplug():
        loop = asyncio.get_running_loop()
        loop.call_later(0.05, lambda: host.add_chip(vid, pid, serial="BENCH-2"))
        loop.call_later(0.10, lambda: host.unplug(0))
        loop.call_later(0.15, lambda: host.plug(0))

    with host.use():
        return asyncio.run(follow(vid, pid, 0.5, plug_and_unplug))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--device", help="VID:PID of real chips (hexadecimal)")
    parser.add_argument("--seconds", type=float, help="stop after this many seconds")
    args = parser.parse_args()
    if args.device is None:
        events = simulated()
        return len(events) == 4
    vid, pid = (int(part, 16) for part in args.device.split(":"))
    with contextlib.suppress(KeyboardInterrupt):
        asyncio.run(follow(vid, pid, args.seconds))
    return True


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
