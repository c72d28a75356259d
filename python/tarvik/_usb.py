"""The chip's USB identity (power-up values): vendor and product ID, strings and power."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from ._part import _check_id, _check_usb_string, _Part


@dataclass(frozen=True)
class UsbPower:
    """The chip's USB power configuration (power-up values)."""

    self_powered: bool
    remote_wakeup_capable: bool
    current_ma: int  #: requested bus current in mA


class Usb(_Part):
    """The chip's USB identity (power-up values): IDs, strings and power."""

    @property
    def vid(self) -> int:
        """The power-up USB vendor ID."""
        return self._device._value("usb.vid", lambda io: io.Settings.GetVid())

    @property
    def pid(self) -> int:
        """The power-up USB product ID."""
        return self._device._value("usb.pid", lambda io: io.Settings.GetPid())

    def set_ids(self, vid: int, pid: int) -> None:
        """Sets the power-up USB vendor and product ID (the chip enumerates with them after
        its next power-up; open it with the new IDs then)."""
        vid, pid = _check_id(vid, "vid"), _check_id(pid, "pid")
        self._device._done("usb.set_ids", lambda io: io.Settings.SetVidPid(vid, pid))

    @property
    def manufacturer(self) -> str:
        """The USB manufacturer string."""
        return self._device._text(
            "usb.manufacturer", lambda io: io.Settings.GetStringManufacturer()
        )

    @manufacturer.setter
    def manufacturer(self, text: str) -> None:
        _check_usb_string(text, "usb.manufacturer")
        self._device._done("usb.manufacturer", lambda io: io.Settings.SetStringManufacturer(text))

    @property
    def product(self) -> str:
        """The USB product string."""
        return self._device._text("usb.product", lambda io: io.Settings.GetStringDescriptor())

    @product.setter
    def product(self, text: str) -> None:
        _check_usb_string(text, "usb.product")
        self._device._done("usb.product", lambda io: io.Settings.SetStringDescriptor(text))

    @property
    def serial(self) -> str:
        """The USB serial-number string."""
        return self._device._text("usb.serial", lambda io: io.Settings.GetSerialNumber())

    @property
    def power(self) -> UsbPower:
        """The power configuration."""
        device = self._device
        with device._lock:
            return UsbPower(
                self_powered=device._value("usb.power", lambda io: io.Settings.GetPwrConfigSrc())
                == 1,
                remote_wakeup_capable=bool(
                    device._value("usb.power", lambda io: io.Settings.GetPwrConfigRmtWkupCpbl())
                ),
                current_ma=device._value("usb.power", lambda io: io.Settings.GetReqdCurrentLd()),
            )

    def set_power(
        self,
        *,
        self_powered: Optional[bool] = None,
        remote_wakeup_capable: Optional[bool] = None,
        current_ma: Optional[int] = None,
    ) -> None:
        """Changes the named parts of the power configuration; the others stay as they are."""
        device = self._device
        with device._lock:
            if self_powered is not None or remote_wakeup_capable is not None:
                old = self.power
                source = int(old.self_powered if self_powered is None else self_powered)
                wakeup = (
                    old.remote_wakeup_capable
                    if remote_wakeup_capable is None
                    else remote_wakeup_capable
                )
                device._done(
                    "usb.set_power", lambda io: io.Settings.SetPwrConfig(source, bool(wakeup))
                )
            if current_ma is not None:
                current = current_ma
                device._done("usb.set_power", lambda io: io.Settings.SetReqdCurrentLd(current))
