"""Watching for chips: :func:`watch` reports the chips with a vendor and product ID as they
arrive and depart, with their serial numbers and device paths.

A :class:`Watch` is an iterator of :class:`ChipEvent` (iteration waits for the next one) and a
context manager; ``fileno()`` is a descriptor that is readable while events wait, for
``select``, ``selectors`` and ``asyncio``'s ``add_reader`` (on POSIX; on Windows it is an event
handle for the wait functions, and iteration or :meth:`Watch.next` in a thread is the way)::

    with tarvik.watch(0x1234, 0x0042) as chips:
        for event in chips:
            print(event.kind, event.serial, event.path)
"""

from __future__ import annotations

import threading
from types import TracebackType
from typing import Iterator, NamedTuple, Optional, Type

from . import _tarvik
from ._errors import TarvikError, error_for

#: How often a host that cannot tell of changes is listed (hidapi, a caller's host), in seconds.
POLL_INTERVAL: float = _tarvik.CHIP_WATCH_POLL_MS / 1000.0

# The longest wait of one call into the library, so that Ctrl+C and close() are seen between.
_SLICE_MS = 200


class ChipEvent(NamedTuple):
    """One arrival or departure of a chip."""

    kind: str  #: ``"arrived"`` or ``"departed"``
    present: bool  #: an arrival that says the chip was attached when the watch began
    vid: int  #: the chip's USB vendor ID
    pid: int  #: the chip's USB product ID
    serial: Optional[str]  #: its USB serial number, or None when the host does not tell it
    path: str  #: its device path, as :func:`tarvik.devices` names it
    dropped: int = 0  #: events dropped just before this one (a queue that nobody emptied)

    @property
    def arrived(self) -> bool:
        """Whether the chip arrived (or was there when the watch began)."""
        return self.kind == "arrived"


class Watch:
    """The chips with one vendor and product ID as they come and go; made by :func:`watch`."""

    def __init__(self, vid: int, pid: int, *, serial: Optional[str] = None,
                 present: bool = True) -> None:
        for value, what in ((vid, "vid"), (pid, "pid")):
            if not isinstance(value, int) or not 0 <= value <= 0xFFFF:
                raise ValueError(f"{what} must be an int from 0 to 0xFFFF, not {value!r}")
        self._watch = _tarvik.ChipWatch()
        self._lock = threading.Lock()
        self._closed = False
        code = self._watch.start(vid, pid, present, serial or "")
        if code != 0:
            raise error_for(code, "starting the chip watch")

    def next(self, timeout: Optional[float] = None) -> Optional[ChipEvent]:
        """The next event, waiting up to ``timeout`` seconds for it (None: as long as it takes;
        0: only one that waits already).

        Returns:
            The event, or None when none came in time or the watch is closed.

        Raises:
            TarvikError: the watch ended (``ERR_WATCH_ENDED``: its host can no longer tell of
                chips, or went away).
        """
        left_ms = None if timeout is None else max(0, int(timeout * 1000))
        while True:
            slice_ms = _SLICE_MS if left_ms is None else min(left_ms, _SLICE_MS)
            got = self._watch.next(slice_ms)
            if isinstance(got, tuple):
                kind, present, vid, pid, serial, path, dropped = got
                return ChipEvent(kind, present, vid, pid, serial or None, path, dropped)
            if got == _tarvik.ERR_WATCH_NOT_RUNNING:
                return None  # closed, here or on another thread
            if got < 0:
                raise error_for(got, "watching for chips")
            if left_ms is not None:
                left_ms -= slice_ms
                if left_ms <= 0:
                    return None

    def fileno(self) -> int:
        """A descriptor that is readable while events wait or the watch has ended (call
        :meth:`next` with ``timeout=0`` then); -1 once closed."""
        return self._watch.descriptor()

    def close(self) -> None:
        """Stops the watch; a :meth:`next` waiting on another thread returns None. Idempotent."""
        with self._lock:
            self._closed = True
        self._watch.stop()

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` was called."""
        return self._closed

    def __iter__(self) -> Iterator[ChipEvent]:
        return self

    def __next__(self) -> ChipEvent:
        event = self.next()
        if event is None:
            raise StopIteration
        return event

    def __enter__(self) -> "Watch":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self._watch.stop()
        except Exception:  # the module may be half gone at interpreter exit
            pass


def watch(vid: int, pid: int, *, serial: Optional[str] = None, present: bool = True) -> Watch:
    """Starts watching for the chips with the vendor and product ID (and the serial number, when
    given; a chip whose serial number the host does not tell passes): the chips attached already
    come first (``present`` set; leave them out with ``present=False``), then every arrival and
    departure. The host is the one the library uses now (a :class:`tarvik.sim.SimHost` in use:
    its chips as they are added, plugged and unplugged).

    Raises:
        ValueError: an ID out of range.
        TarvikError: the watch could not be started.
    """
    return Watch(vid, pid, serial=serial, present=present)


__all__ = ["POLL_INTERVAL", "ChipEvent", "TarvikError", "Watch", "watch"]
