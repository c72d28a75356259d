"""What the parts of a :class:`~tarvik.Device` share: the lock that runs one Pythonic
operation at a time, the names of the two settings copies, argument checks, what a part asks of
its device (DeviceCalls, so that no part module imports the device's), and the base class of
the parts (each in a module of its own: ``_spi``, ``_gpio``, ``_settings``, ``_usb``,
``_eeprom``, ``_password``, ``_flash``)."""

from __future__ import annotations

import threading
from typing import Callable, Optional, Protocol, Union

from . import _tarvik
from ._errors import TarvikError

_C = _tarvik.DllConstants
CURRENT = _C.CURRENT_SETTINGS_ONLY
POWER_UP = _C.PWRUP_DEFAULTS_ONLY

BytesLike = Union[bytes, bytearray, memoryview]

# One Pythonic operation at a time, including its read-modify-write steps; re-entrant so
# that an operation may run others and a failure may probe the link.
_lock = threading.RLock()

_MAX_ID = 0xFFFF


def _bytes(data: BytesLike) -> bytes:
    """A copy of a bytes-like object (not an int or a str, which bytes() would also take)."""
    return memoryview(data).tobytes()


def _check_id(value: int, what: str) -> int:
    if not isinstance(value, int) or not 0 <= value <= _MAX_ID:
        raise ValueError(f"{what} must be an int from 0 to 0xFFFF, not {value!r}")
    return value


class DeviceCalls(Protocol):
    """What a part asks of the :class:`~tarvik.Device` it belongs to: the facade, with the link
    set up for the chip, and each result made a value or an exception."""

    def _activate(self) -> _tarvik.DevIO: ...

    def _fail(self, result: int, operation: str) -> TarvikError: ...

    def _value(self, operation: str, call: Callable[[_tarvik.DevIO], int]) -> int: ...

    def _done(self, operation: str, call: Callable[[_tarvik.DevIO], int]) -> None: ...

    def _text(self, operation: str, call: Callable[[_tarvik.DevIO], Optional[str]]) -> str: ...


class _Part:
    """A part of a Device; its operations go through the device."""

    def __init__(self, device: DeviceCalls) -> None:
        self._device = device
