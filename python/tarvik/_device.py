"""The Pythonic device API over the library: values for results, exceptions for failures.

This module holds the device and the listing of devices; each part of the chip (SPI, GPIO,
settings, USB, EEPROM, password, flash) is a module of its own beside it.

Each :class:`Device` has a link of its own to its chip (the library's ``Bridge``), opened by
the chip's path and held until :meth:`Device.close`: using another ``Device``,
:func:`devices` or the facade never makes it discover again, and threads on different
``Device`` objects run at the same time. The operations of one ``Device`` are served one after
another.
"""

from __future__ import annotations

import threading
import weakref
from dataclasses import dataclass
from typing import Callable, List, NamedTuple, Optional

from . import _tarvik
from ._eeprom import Eeprom, _event_count
from ._errors import (
    LINK_FAILURES,
    DeviceInUseError,
    NoDeviceError,
    TarvikError,
    error_for,
)
from ._flash import Flash
from ._gpio import Gpio
from ._part import _check_id
from ._password import Password, _lock_permanently, _permanently_locked
from ._settings import ChipSettingsPair
from ._spi import Spi
from ._usb import Usb

# The open Devices by the path of their chip: a chip that one of them holds tells its serial
# number to devices() when the host cannot, and an open that it refuses says who holds it.
_open: "weakref.WeakValueDictionary[str, Device]" = weakref.WeakValueDictionary()


class DeviceInfo(NamedTuple):
    """An attached chip as :func:`devices` lists it."""

    index: int  # type: ignore[assignment]  # its number in the device table (discovery order)
    path: str  #: the host's device path
    serial: Optional[str]  #: its USB serial number, or None when it could not be read


def devices(vid: int, pid: int) -> List[DeviceInfo]:
    """The attached chips with this vendor and product ID, in discovery order.

    No chip is held: the serial numbers come from what the host knows without opening a chip
    where it can (else each chip is claimed for the read alone), and an open :class:`Device`
    keeps its chip meanwhile.
    """
    vid, pid = _check_id(vid, "vid"), _check_id(pid, "pid")
    found = []
    for index, (path, serial) in enumerate(_tarvik._Bridge.chips(vid, pid)):
        holder = _open.get(path)
        if serial is None and holder is not None:
            serial = holder._known_serial
        found.append(DeviceInfo(index, path, serial))
    return found


class Device:
    """One attached chip, opened by vendor and product ID and, when given, its serial number
    or its index in :func:`devices`.

    Use it as a context manager, or call :meth:`close`. Every operation returns a value or
    raises :class:`TarvikError` (or one of its subclasses). The parts of the chip are
    attributes: :attr:`spi`, :attr:`gpio`, :attr:`eeprom`, :attr:`usb`, :attr:`password`,
    :attr:`settings`, :attr:`status`.

    The Device holds its chip from here until :meth:`close`, on a link of its own. Raises
    :class:`NoDeviceError` when no such chip is attached, :class:`DeviceInUseError` when
    another process, another Device or the facade holds it.
    """

    def __init__(
        self, vid: int, pid: int, serial: Optional[str] = None, index: Optional[int] = None
    ) -> None:
        self.vid = _check_id(vid, "vid")
        self.pid = _check_id(pid, "pid")
        #: One operation of this Device at a time (see DeviceCalls).
        self._lock = threading.RLock()
        self._link = _tarvik._Bridge()
        self._closed = False
        wanted = f"{vid:04x}:{pid:04x}"
        if serial is not None:
            wanted += f" with serial {serial!r}"
        if index is not None:
            wanted += f" at index {index}"
        if serial is None:
            candidates = [DeviceInfo(i, path, None) for i, path in enumerate(self._paths())]
        else:
            candidates = [c for c in devices(vid, pid) if c.serial == serial]
        if index is not None:
            candidates = [c for c in candidates if c.index == index]
        if not candidates:
            raise NoDeviceError(_tarvik.ERR_DEV_INDEX, f"chip {wanted}", missing=True)
        #: The host's device path of the chip; the Device follows it, not the index.
        self.path: str = candidates[0].path
        self._index = candidates[0].index
        self._known_serial = candidates[0].serial
        self._linked = False  # whether the link has the chip, as far as the Device knows
        with self._lock:
            self._activate()

    # The parts. Each is made when asked for and refers to the Device, which refers to none of
    # them: a Device that the program no longer refers to ends at once, and with it its hold on
    # the chip.

    @property
    def spi(self) -> Spi:
        """The chip's SPI master: ``transfer()`` and its two copies of settings."""
        return Spi(self)

    @property
    def gpio(self) -> Gpio:
        """The chip's GPIO pins."""
        return Gpio(self)

    @property
    def eeprom(self) -> Eeprom:
        """The chip's 256-byte EEPROM."""
        return Eeprom(self)

    @property
    def usb(self) -> Usb:
        """The chip's USB identity (power-up values)."""
        return Usb(self)

    @property
    def password(self) -> Password:
        """The chip's access password."""
        return Password(self)

    @property
    def settings(self) -> ChipSettingsPair:
        """The chip settings: ``current`` and ``power_up``."""
        return ChipSettingsPair(self)

    # Lifetime

    def close(self) -> None:
        """Releases the chip; later operations raise ValueError. A second call does nothing."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            if _open.get(self.path) is self:
                del _open[self.path]
            self._linked = False
            self._link.close()

    @property
    def closed(self) -> bool:
        """True once :meth:`close` ran."""
        return self._closed

    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._closed else f"index {self._index}"
        return f"<tarvik.Device {self.vid:04x}:{self.pid:04x} {state} path {self.path!r}>"

    @property
    def index(self) -> int:
        """The chip's index among the attached chips with its IDs as :func:`devices` numbers
        them now (the host lists them; no chip is opened), or the last one known while it is
        not listed."""
        paths = self._paths()
        if self.path in paths:
            self._index = paths.index(self.path)
        return self._index

    # The link

    def _paths(self) -> List[str]:
        return list(_tarvik._Bridge.paths(self.vid, self.pid))

    def _activate(self) -> _tarvik._Bridge:
        """The Device's link, with the chip opened unless it still is."""
        if self._closed:
            raise ValueError("operation on a closed tarvik.Device")
        if not self._linked:
            result = self._link.open(self.path)
            where = f"chip {self.vid:04x}:{self.pid:04x} at {self.path!r}"
            if result == _tarvik.ERR_DEV_IN_USE:
                holder = _open.get(self.path)
                raise DeviceInUseError(
                    _tarvik.ERR_REPORT_WRITE,
                    where,
                    holder="open in another tarvik.Device of this process"
                    if holder is not None and holder is not self
                    else None,
                )
            if result != _tarvik.SUCCESS:
                raise NoDeviceError(_tarvik.ERR_REPORT_WRITE, f"{where} is not attached")
            self._linked = True
            _open[self.path] = self
        return self._link

    def _attached(self) -> bool:
        """After a link failure: whether the chip is there and this Device has it, by opening
        its path again (so a chip that came back under it is this Device's again)."""
        self._linked = False
        try:
            self._activate()
        except NoDeviceError:
            return False
        return True

    def _in_use(self) -> bool:
        """Whether the link's most recent open or claim found the chip held by another."""
        return self._link.last_open_error() == _tarvik.DEVICE_IN_USE

    def _fail(self, result: int, operation: str) -> TarvikError:
        gone = result in LINK_FAILURES and not self._attached()
        return error_for(result, operation, device_gone=gone, in_use=self._in_use)

    def _value(self, operation: str, call: Callable[[_tarvik._Bridge], int]) -> int:
        """Runs `call` with the link; its result, which is a value unless negative."""
        with self._lock:
            result = call(self._activate())
            if result < 0:
                raise self._fail(result, operation)
            return result

    def _done(self, operation: str, call: Callable[[_tarvik._Bridge], int]) -> None:
        """Runs `call` with the link; any result but 0 is a failure."""
        with self._lock:
            result = call(self._activate())
            if result != 0:
                raise self._fail(result, operation)

    def _text(self, operation: str, call: Callable[[_tarvik._Bridge], Optional[str]]) -> str:
        """A text read; the facade hands back no code, so a failed read is reported as the
        link failure it can only be: ERR_REPORT_WRITE when the chip is gone, else
        ERR_REPORT_READ."""
        with self._lock:
            text = call(self._activate())
            if text is None:
                if self._attached():
                    raise error_for(_tarvik.ERR_REPORT_READ, operation, in_use=self._in_use)
                raise error_for(
                    _tarvik.ERR_REPORT_WRITE, operation, device_gone=True, in_use=self._in_use
                )
            return text

    # Chip-wide values

    @property
    def status(self) -> "ChipStatus":
        """The chip's status block (four exchanges, so four moments of the chip)."""
        return ChipStatus(
            bus_release_requested=self._value(
                "status", lambda io: io.Functions.GetSpiBusRelExtReqStatus()
            ),
            bus_owner=self._value("status", lambda io: io.Functions.GetSpiBusCurOwner()),
            password_attempts=self._value("status", lambda io: io.Functions.GetPasswdAttmptCnt()),
            access_granted=self.password.granted,
        )

    @property
    def event_count(self) -> int:
        """The count of events on the interrupt pin."""
        return _event_count(self)

    @property
    def serial(self) -> str:
        """The chip's USB serial number."""
        return self.usb.serial

    @property
    def locked(self) -> bool:
        """True when the chip's power-up settings are permanently locked."""
        return _permanently_locked(self)

    def lock_permanently(self, *, confirm: bool = False) -> None:
        """Locks the chip's power-up settings for good; this cannot be undone. Refused with
        ValueError unless ``confirm=True``."""
        _lock_permanently(self, confirm)

    @property
    def flash(self) -> "Flash":
        """The SPI NOR flash on the chip's bus, with the flash layer's default options (see
        :class:`Flash` for others)."""
        return Flash(self)


@dataclass(frozen=True)
class ChipStatus:
    """The chip's status block."""

    bus_release_requested: int  #: status of an external request to release the SPI bus
    bus_owner: int  #: current owner of the SPI bus
    password_attempts: int  #: failed access-password attempts the chip counted
    access_granted: bool  #: True once the access password was accepted

