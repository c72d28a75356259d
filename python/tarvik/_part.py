"""What the parts of a :class:`~tarvik.Device` share: the names of the two settings copies,
argument checks, what a part asks of its device (DeviceCalls, so that no part module imports the
device's: among it the device's lock, which runs one Pythonic operation at a time on it), and
the base class of the parts (each in a module of its own: ``_spi``, ``_gpio``, ``_settings``,
``_usb``, ``_eeprom``, ``_password``, ``_flash``)."""

from __future__ import annotations

import threading
from typing import Callable, Optional, Protocol, Union

from . import _tarvik
from ._errors import TarvikError

_C = _tarvik.DllConstants
CURRENT = _C.CURRENT_SETTINGS_ONLY
POWER_UP = _C.PWRUP_DEFAULTS_ONLY

BytesLike = Union[bytes, bytearray, memoryview]

_MAX_ID = 0xFFFF


def _bytes(data: BytesLike) -> bytes:
    """A copy of a bytes-like object (not an int or a str, which bytes() would also take)."""
    return memoryview(data).tobytes()


def _check_id(value: int, what: str) -> int:
    if not isinstance(value, int) or not 0 <= value <= _MAX_ID:
        raise ValueError(f"{what} must be an int from 0 to 0xFFFF, not {value!r}")
    return value


# The chip's limits, checked here as the tool checks them: the library's one definition
# (<tarvik/ext/ChipLimits.h>).
def _check_new_password(password: str, what: str) -> str:
    if not isinstance(password, str):
        raise TypeError(f"{what} must be str, not {type(password).__name__}")
    size = len(password.encode("utf-8"))
    if size != _tarvik.PASSWORD_BYTES:
        raise ValueError(
            f"{what} must have exactly {_tarvik.PASSWORD_BYTES} bytes in UTF-8 (the chip keeps "
            f"that many), not {size}"
        )
    return password


def _check_pin_word(word: int, what: str) -> int:
    if not isinstance(word, int) or isinstance(word, bool):
        raise TypeError(f"{what} must be an int, not {type(word).__name__}")
    if not 0 <= word <= _tarvik.GPIO_PIN_BITS:
        raise ValueError(
            f"{what} has bits for GPIO pins 0 to {_tarvik.GPIO_PINS - 1} only (at most "
            f"{_tarvik.GPIO_PIN_BITS:#x}), not {word:#x}"
        )
    return word


def _check_usb_string(text: str, what: str) -> str:
    if not isinstance(text, str):
        raise TypeError(f"{what} must be str, not {type(text).__name__}")
    units = len(text.encode("utf-16-le", "surrogatepass")) // 2
    if units > _tarvik.USB_STRING_UNITS:
        raise ValueError(
            f"{what}: the chip holds at most {_tarvik.USB_STRING_UNITS} characters (UTF-16 "
            f"units), the text has {units}"
        )
    return text


class DeviceCalls(Protocol):
    """What a part asks of the :class:`~tarvik.Device` it belongs to: its lock, its own link with
    the chip opened, and each result made a value or an exception.

    The lock runs one Pythonic operation at a time on the device, including its
    read-modify-write steps; it is re-entrant, so that an operation may run others and a failure
    may look at the link. Operations on other devices do not wait for it.
    """

    _lock: threading.RLock
    _link: _tarvik._Bridge

    def _activate(self) -> _tarvik._Bridge: ...

    def _fail(self, result: int, operation: str) -> TarvikError: ...

    def _value(self, operation: str, call: Callable[[_tarvik._Bridge], int]) -> int: ...

    def _done(self, operation: str, call: Callable[[_tarvik._Bridge], int]) -> None: ...

    def _text(self, operation: str, call: Callable[[_tarvik._Bridge], Optional[str]]) -> str: ...


class _Part:
    """A part of a Device; its operations go through the device."""

    def __init__(self, device: DeviceCalls) -> None:
        self._device = device
