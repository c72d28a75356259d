"""The Pythonic device API over the facade: values for results, exceptions for failures.

This module holds the device and the listing of devices; each part of the chip (SPI, GPIO,
settings, USB, EEPROM, password, flash) is a module of its own beside it.

The library keeps one device link for the whole process. A :class:`Device` remembers the
chip it opened by its path and sets the link up for it again whenever something else (another
``Device``, :func:`devices`, or the facade) has used the link since; that costs one discovery
pass. Calls from several threads run one at a time.
"""

from __future__ import annotations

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
    in_use_elsewhere,
)
from ._flash import Flash
from ._gpio import Gpio
from ._part import _check_id, _lock
from ._password import Password, _lock_permanently, _permanently_locked
from ._settings import ChipSettingsPair
from ._spi import Spi
from ._usb import Usb

# The Device that the process-wide link was last set up for, or None.
_active: Optional["Device"] = None


class DeviceInfo(NamedTuple):
    """An attached chip as :func:`devices` lists it."""

    index: int  # type: ignore[assignment]  # its number in the device table (discovery order)
    path: str  #: the host's device path
    serial: Optional[str]  #: its USB serial number, or None when it could not be read


def _table(io: _tarvik.DevIO) -> List[str]:
    """Runs one discovery pass and returns the paths of the device table, slot 0 first."""
    io.Settings.GetConnectionStatus()
    paths = []
    for index in range(io.Special.GetDevCount()):
        if io.Special.SelectDev(index) == 0:
            paths.append(io.Special.GetSelectedDevInfo() or "")
        else:
            paths.append("")
    return paths


def _connect(io: _tarvik.DevIO, path: str) -> Optional[int]:
    """Selects and connects the slot that holds `path` (after a discovery pass); its index, or
    None when no slot holds it or it does not connect."""
    for index, slot_path in enumerate(_table(io)):
        if slot_path == path and io.Special.SelectDev(index) == 0:
            return index if io.Settings.GetConnectionStatus() else None
    return None


def _list(vid: int, pid: int, with_serials: bool) -> List[DeviceInfo]:
    global _active
    with _lock:
        _active = None
        io = _tarvik.DevIO(vid, pid)
        found = []
        for index, path in enumerate(_table(io)):
            serial = None
            if (
                with_serials
                and io.Special.SelectDev(index) == 0
                and io.Settings.GetConnectionStatus()
            ):
                serial = io.Settings.GetSerialNumber()
            found.append(DeviceInfo(index, path, serial))
        return found


def devices(vid: int, pid: int) -> List[DeviceInfo]:
    """The attached chips with this vendor and product ID, in discovery order.

    Reading each serial number connects to each chip once; an open :class:`Device` sets the
    link up for its own chip again at its next operation.
    """
    return _list(_check_id(vid, "vid"), _check_id(pid, "pid"), with_serials=True)


class Device:
    """One attached chip, opened by vendor and product ID and, when given, its serial number
    or its index in :func:`devices`.

    Use it as a context manager, or call :meth:`close`. Every operation returns a value or
    raises :class:`TarvikError` (or one of its subclasses). The parts of the chip are
    attributes: :attr:`spi`, :attr:`gpio`, :attr:`eeprom`, :attr:`usb`, :attr:`password`,
    :attr:`settings`, :attr:`status`.

    Raises :class:`NoDeviceError` when no such chip is attached, :class:`DeviceInUseError`
    when another process holds it.
    """

    def __init__(
        self, vid: int, pid: int, serial: Optional[str] = None, index: Optional[int] = None
    ) -> None:
        self.vid = _check_id(vid, "vid")
        self.pid = _check_id(pid, "pid")
        self._io: Optional[_tarvik.DevIO] = None
        self._flash: Optional[Flash] = None
        self._closed = False
        wanted = f"{vid:04x}:{pid:04x}"
        if serial is not None:
            wanted += f" with serial {serial!r}"
        if index is not None:
            wanted += f" at index {index}"
        with _lock:
            candidates = _list(vid, pid, with_serials=serial is not None)
            if index is not None:
                candidates = [c for c in candidates if c.index == index]
            if serial is not None:
                candidates = [c for c in candidates if c.serial == serial]
            if not candidates:
                raise NoDeviceError(_tarvik.ERR_DEV_INDEX, f"chip {wanted}", missing=True)
            #: The host's device path of the chip; the Device follows it, not the index.
            self.path: str = candidates[0].path
            #: The chip's index in the device table when the link was last set up for it.
            self.index: int = candidates[0].index
            self._activate()
        self.spi = Spi(self)
        self.gpio = Gpio(self)
        self.eeprom = Eeprom(self)
        self.usb = Usb(self)
        self.password = Password(self)
        self.settings = ChipSettingsPair(self)

    # Lifetime

    def close(self) -> None:
        """Releases the device; later operations raise ValueError. A second call does nothing."""
        global _active
        with _lock:
            if self._closed:
                return
            self._closed = True
            if _active is self:
                _active = None
            if self._io is not None:
                self._io.Functions.Dispose()
                self._io.Settings.Dispose()
                self._io.Special.Dispose()
                self._io = None

    @property
    def closed(self) -> bool:
        """True once :meth:`close` ran."""
        return self._closed

    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._closed else f"index {self.index}"
        return f"<tarvik.Device {self.vid:04x}:{self.pid:04x} {state} path {self.path!r}>"

    # The link

    def _activate(self) -> _tarvik.DevIO:
        """Sets the process-wide link up for this chip unless it still is; returns the facade."""
        global _active
        if self._closed:
            raise ValueError("operation on a closed tarvik.Device")
        if (
            _active is self
            and self._io is not None
            and self._io.Special.GetSelectedDevInfo() == self.path
        ):
            return self._io
        _active = None
        io = self._io = _tarvik.DevIO(self.vid, self.pid)
        index = _connect(io, self.path)
        if index is None:
            where = f"chip {self.vid:04x}:{self.pid:04x} at {self.path!r}"
            if in_use_elsewhere():
                raise DeviceInUseError(_tarvik.ERR_REPORT_WRITE, where)
            raise NoDeviceError(_tarvik.ERR_REPORT_WRITE, f"{where} is not attached")
        self.index = index
        _active = self
        return io

    def _attached(self) -> bool:
        """Whether the chip is still there, by one discovery pass."""
        global _active
        _active = None
        try:
            self._activate()
        except NoDeviceError:
            return False
        return True

    def _fail(self, result: int, operation: str) -> TarvikError:
        gone = result in LINK_FAILURES and not self._attached()
        return error_for(result, operation, device_gone=gone)

    def _value(self, operation: str, call: Callable[[_tarvik.DevIO], int]) -> int:
        """Runs `call` with the facade; its result, which is a value unless negative."""
        with _lock:
            result = call(self._activate())
            if result < 0:
                raise self._fail(result, operation)
            return result

    def _done(self, operation: str, call: Callable[[_tarvik.DevIO], int]) -> None:
        """Runs `call` with the facade; any result but 0 is a failure."""
        with _lock:
            result = call(self._activate())
            if result != 0:
                raise self._fail(result, operation)

    def _text(self, operation: str, call: Callable[[_tarvik.DevIO], Optional[str]]) -> str:
        """A text read; the facade hands back no code, so a failed read is reported as the
        link failure it can only be: ERR_REPORT_WRITE when the chip is gone, else
        ERR_REPORT_READ."""
        with _lock:
            text = call(self._activate())
            if text is None:
                if self._attached():
                    raise error_for(_tarvik.ERR_REPORT_READ, operation)
                raise error_for(_tarvik.ERR_REPORT_WRITE, operation, device_gone=True)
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
        if self._flash is None:
            self._flash = Flash(self)
        return self._flash


@dataclass(frozen=True)
class ChipStatus:
    """The chip's status block."""

    bus_release_requested: int  #: status of an external request to release the SPI bus
    bus_owner: int  #: current owner of the SPI bus
    password_attempts: int  #: failed access-password attempts the chip counted
    access_granted: bool  #: True once the access password was accepted

