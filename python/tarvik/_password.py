"""The chip's access password, and the permanent lock of its power-up settings."""

from __future__ import annotations

from typing import Optional

from ._part import DeviceCalls, _check_new_password, _Part


class Password(_Part):
    """The chip's access password."""

    def enter(self, password: str) -> None:
        """Enters the access password (at least 8 bytes in UTF-8; the chip takes the first 8).
        Raises PasswordRejectedError or PasswordBlockedError when the chip refuses it."""
        self._device._done("password.enter", lambda io: io.Functions.EnterAccessPasswd(password))

    @property
    def attempts(self) -> int:
        """The chip's count of failed password attempts."""
        return self._device._value(
            "password.attempts", lambda io: io.Functions.GetPasswdAttmptCnt()
        )

    @property
    def granted(self) -> bool:
        """True once the chip accepted the access password."""
        return (
            self._device._value("password.granted", lambda io: io.Functions.GetPasswdAccessStatus())
            == 1
        )

    @property
    def enabled(self) -> bool:
        """True when password protection is on."""
        return (
            self._device._value("password.enabled", lambda io: io.Settings.GetPasswdEnStatus()) == 1
        )

    def enable(self, new_password: str) -> None:
        """Turns password protection on with ``new_password`` (exactly 8 bytes in UTF-8)."""
        _check_new_password(new_password, "new_password")
        self._device._done(
            "password.enable", lambda io: io.Settings.SetPasswdEnStatus(True, new_password)
        )

    def change(self, new_password: str, current: Optional[str] = None) -> None:
        """Sets a new access password (exactly 8 bytes in UTF-8); ``current`` is sent first when
        the chip is protected and access has not been granted yet."""
        _check_new_password(new_password, "new_password")
        self._device._done(
            "password.change", lambda io: io.Settings.SetNewPasswd(current, new_password)
        )

    def disable(self, current: Optional[str] = None) -> None:
        """Turns password protection off; ``current`` is sent first when given and access has
        not been granted yet."""
        if current is None:
            self._device._done(
                "password.disable", lambda io: io.Settings.SetPasswdEnStatus(False, None)
            )
        else:
            self._device._done(
                "password.disable", lambda io: io.Settings.SetNewPasswd(current, None)
            )


def _permanently_locked(device: DeviceCalls) -> bool:
    """Whether the power-up settings are permanently locked (:attr:`Device.locked`)."""
    return device._value("locked", lambda io: io.Settings.GetPermanentDevLockStatus()) == 1


def _lock_permanently(device: DeviceCalls, confirm: bool) -> None:
    """Locks the power-up settings for good (:meth:`Device.lock_permanently`)."""
    if confirm is not True:
        raise ValueError("lock_permanently cannot be undone: pass confirm=True")
    device._done("lock_permanently", lambda io: io.Settings.SetPermanentDevLock())
