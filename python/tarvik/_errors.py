"""Failures of the Pythonic layer as exceptions, named and explained by the library's one
return-code table."""

from __future__ import annotations

from typing import Callable, Dict, NamedTuple, Optional, Tuple, Type

from . import _tarvik


class ReturnCode(NamedTuple):
    """One row of the library's return-code table."""

    code: int
    name: str
    meaning: str
    hint: str


#: Every return code the library produces, by its value.
RETURN_CODES: Dict[int, ReturnCode] = {row[0]: ReturnCode(*row) for row in _tarvik.return_codes()}


class TarvikError(Exception):
    """A library operation failed.

    ``code`` is the library's result: a negative return code, or a status byte (1 to 255) with
    which the chip refused a command. ``name``, ``meaning`` and ``hint`` come from the
    library's return-code table (``CHIP_STATUS`` for a status byte).
    """

    code: int
    name: str
    meaning: str
    hint: str

    def __init__(self, code: int, operation: Optional[str] = None) -> None:
        row = RETURN_CODES.get(code)
        if row is None:
            row = ReturnCode(
                code,
                "CHIP_STATUS",
                f"the chip refused or failed the command with status 0x{code & 0xFF:02X}",
                "",
            )
        self.code = code
        self.name = row.name
        self.meaning = row.meaning
        self.hint = row.hint
        self.operation = operation
        text = f"{row.name} ({code}): {row.meaning}"
        if operation:
            text = f"{operation}: {text}"
        if row.hint:
            text += f"; {row.hint}"
        super().__init__(text)

    def __reduce__(self) -> Tuple[Type["TarvikError"], Tuple[object, ...], Dict[str, object]]:
        # Rebuilt from the code and its attributes, so that the error crosses process
        # boundaries (pickle).
        return type(self), (self.code, self.operation), dict(vars(self))


class NoDeviceError(TarvikError):
    """No chip with the IDs (or serial number, or index) is attached, or it went away.

    With ``missing``, no attached chip matched at all: the message says so in place of the
    return code's meaning (the code stays), and ``meaning`` and ``hint`` are those words.
    """

    def __init__(self, code: int, operation: Optional[str] = None, missing: bool = False) -> None:
        super().__init__(code, operation)
        self.missing = missing
        if missing:
            self.meaning = "no such chip is attached"
            self.hint = (
                "check that it is plugged in and that its IDs are right; tarvik.devices(vid, pid) "
                "lists the chips attached"
            )
            text = f"{self.meaning} ({self.name}, {code}); {self.hint}"
            self.args = (f"{operation}: {text}" if operation else text,)

    def __reduce__(self) -> Tuple[Type["TarvikError"], Tuple[object, ...], Dict[str, object]]:
        given: Tuple[object, ...] = (self.code, self.operation)
        return type(self), given + ((True,) if self.missing else ()), dict(vars(self))


class DeviceInUseError(NoDeviceError):
    """The chip is attached but another process holds it, or in this process another
    :class:`~tarvik.Device` or the facade, so it cannot be used here (``last_open_error()`` is
    ``DEVICE_IN_USE``). It can be used once the holder lets it go. ``holder`` names the holder
    when it is known to be in this process."""

    def __init__(
        self, code: int, operation: Optional[str] = None, holder: Optional[str] = None
    ) -> None:
        super().__init__(code, operation)
        self.holder = holder
        reason = holder or _tarvik.describe_open_error(_tarvik.DEVICE_IN_USE)
        self.args = (f"{self.args[0]}; the chip is {reason}",)

    def __reduce__(self) -> Tuple[Type["TarvikError"], Tuple[object, ...], Dict[str, object]]:
        return type(self), (self.code, self.operation, self.holder), dict(vars(self))


class DeviceTimeoutError(TarvikError, TimeoutError):
    """The chip is attached but did not take a command or answer it in time."""


class ArgumentError(TarvikError, ValueError):
    """The library refused an argument before sending anything (ERR_PARAM_n)."""


class PasswordRequiredError(TarvikError):
    """The chip refuses access until the access password is entered."""


class PasswordBlockedError(TarvikError):
    """The chip refuses access because too many password attempts failed."""


class PasswordRejectedError(TarvikError):
    """The chip rejected the access password that was entered."""


class LockedError(TarvikError):
    """The chip's power-up settings are permanently locked."""


class FlashVerifyError(TarvikError):
    """The flash does not hold the data; ``address`` is the first address that differs."""

    address: int = 0


class ChipStatusError(TarvikError):
    """The chip refused or failed a command with a status byte of its own (``code`` 1 to 255)."""


# The common cases by return code; ERR_REPORT_WRITE and ERR_REPORT_READ are told apart by
# whether the chip is still there (see Device).
_BY_CODE: Dict[int, Type[TarvikError]] = {
    _tarvik.ERR_DEV_INDEX: NoDeviceError,
    _tarvik.ERR_DEV_NOT_PRESENT: NoDeviceError,
    _tarvik.ERR_PARAM_1: ArgumentError,
    _tarvik.ERR_PARAM_2: ArgumentError,
    _tarvik.ERR_PARAM_9: ArgumentError,
    _tarvik.ERR_PASSWD_REQUIRED: PasswordRequiredError,
    _tarvik.ERR_PASSWD_BLOCKED: PasswordBlockedError,
    _tarvik.ERR_PASSWD_STATUS_FD: PasswordRejectedError,
    _tarvik.ERR_PASSWD_STATUS_FC: PasswordRejectedError,
    _tarvik.ERR_DEV_LOCKED: LockedError,
    _tarvik.ERR_FLASH_VERIFY: FlashVerifyError,
}

LINK_FAILURES = (_tarvik.ERR_REPORT_WRITE, _tarvik.ERR_REPORT_READ)


def in_use_elsewhere() -> bool:
    """Whether the most recent open or claim of the link that the module used last failed
    because another holder has the chip."""
    return _tarvik.last_open_error() == _tarvik.DEVICE_IN_USE


def error_for(
    code: int,
    operation: Optional[str] = None,
    *,
    device_gone: bool = False,
    in_use: Optional[Callable[[], bool]] = None,
) -> TarvikError:
    """The exception for a failed result ``code``; ``device_gone`` decides a link failure, and
    ``in_use`` (by default :func:`in_use_elsewhere`) tells one whose chip another holder has."""
    if code in LINK_FAILURES:
        cls: Type[TarvikError] = NoDeviceError if device_gone else DeviceTimeoutError
        if (in_use or in_use_elsewhere)():
            cls = DeviceInUseError
    elif code > 0:
        cls = ChipStatusError
    else:
        cls = _BY_CODE.get(code, TarvikError)
    return cls(code, operation)
