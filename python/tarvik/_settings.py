"""The chip's settings blocks, each in two copies (current and power-up): the SPI settings and the
chip settings (GPIO defaults and chip options), as value objects and as live views on the chip."""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from typing import Any, Callable, Dict, NamedTuple, Optional, Tuple

from . import _tarvik
from ._part import CURRENT, POWER_UP, DeviceCalls, _check_pin_word, _Part


@dataclass(frozen=True)
class SpiSettings:
    """One copy of the chip's SPI settings, as values."""

    bit_rate: int  #: bit/s
    idle_cs: int  #: chip-select word while idle
    active_cs: int  #: chip-select word while active
    cs_to_data_delay: int
    data_to_data_delay: int
    data_to_cs_delay: int
    transfer_size: int  #: bytes per transaction
    mode: int  #: SPI mode 0 to 3


@dataclass(frozen=True)
class ChipSettings:
    """One copy of the chip settings (GPIO defaults and chip options), as values."""

    pin_designations: bytes  #: nine bytes, pin 0 first
    gpio_default_output: int
    gpio_default_direction: int  #: bit n: pin n, 1 = input
    remote_wakeup: bool
    interrupt_mode: int  #: 0 to 4
    spi_bus_release: bool


def _pins(io: _tarvik._Bridge, which: int, operation: str, device: DeviceCalls) -> bytes:
    pins = bytearray(9)
    result = io.Settings.GetGpioPinDesignations(which, pins)
    if result != 0:
        raise device._fail(result, operation)
    return bytes(pins)


class _Field(NamedTuple):
    """A settings field: how to read it, and the group of fields that its setter takes."""

    read: Optional[Callable[[Any, int], int]]
    group: Tuple[str, ...]
    write: Callable[..., int]  # (facade, which, *the group's values)


def _fields(
    rows: Tuple[Tuple[Tuple[str, ...], Tuple[Optional[str], ...], str], ...]
) -> Dict[str, _Field]:
    """{field: _Field} from rows of (field names, the facade getter of each, the facade setter
    that takes them all)."""

    def getter(name: str) -> Callable[[Any, int], int]:
        return lambda io, which: int(getattr(io.Settings, name)(which))

    def setter(name: str) -> Callable[..., int]:
        return lambda io, which, *values: getattr(io.Settings, name)(which, *values)

    return {
        field: _Field(getter(get) if get else None, names, setter(set_))
        for names, gets, set_ in rows
        for field, get in zip(names, gets)
    }


_SPI_FIELDS = _fields(
    (
        (("bit_rate",), ("GetSpiBitRate",), "SetSpiBitRate"),
        (("idle_cs", "active_cs"), ("GetSpiCsIdleValue", "GetSpiCsActiveValue"), "SetSpiCsValues"),
        (
            ("cs_to_data_delay", "data_to_data_delay", "data_to_cs_delay"),
            ("GetSpiDelayCsToData", "GetSpiDelayDataToData", "GetSpiDelayDataToCs"),
            "SetSpiDelays",
        ),
        (("transfer_size",), ("GetSpiTxferSize",), "SetSpiTxferSize"),
        (("mode",), ("GetSpiMode",), "SetSpiMode"),
    )
)
# The pin designations are read into a buffer (_pins), not returned.
_CHIP_FIELDS = _fields(
    (
        (
            ("pin_designations", "gpio_default_output", "gpio_default_direction"),
            (None, "GetGpioDfltOutput", "GetGpioDfltDirection"),
            "SetGpioConfig",
        ),
        (("remote_wakeup",), ("GetRmtWkupEnStatus",), "SetRmtWkupEnStatus"),
        (("interrupt_mode",), ("GetInterruptPinMode",), "SetInterruptPinMode"),
        (("spi_bus_release",), ("GetSpiBusReleaseEnStatus",), "SetSpiBusReleaseEnStatus"),
    )
)


class _SettingsCopy(_Part):
    """One copy (current or power-up) of a settings block, read and written on the chip.

    Each field is a property: reading it asks the chip, setting it writes the field (and the
    fields the chip takes with it, as read just before). :meth:`read` gives all fields as one
    value object, :meth:`write` writes one whole, :meth:`update` changes some fields.
    """

    _values: type
    _fields: Dict[str, _Field]
    _block: str

    def __init__(self, device: DeviceCalls, which: int) -> None:
        super().__init__(device)
        self._which = which

    def __repr__(self) -> str:
        copy = "current" if self._which == CURRENT else "power_up"
        return f"<{type(self).__name__} {copy} of {self._device!r}>"

    def _get(self, name: str) -> Any:
        operation = f"{self._block}.{name}"
        device, which = self._device, self._which
        read = self._fields[name].read
        if read is None:
            with device._lock:
                return _pins(device._activate(), which, operation, device)
        reader = read
        value = device._value(operation, lambda io: reader(io, which))
        field_type = {f.name: f.type for f in dataclasses.fields(self._values)}[name]
        return bool(value) if field_type in (bool, "bool") else value

    def _set(self, name: str, value: Any) -> None:
        field = self._fields[name]
        with self._device._lock:
            values = [value if member == name else self._get(member) for member in field.group]
            self._device._done(
                f"{self._block}.{name}", lambda io: field.write(io, self._which, *values)
            )

    def write(self, settings: Any) -> None:
        """Writes the whole block of this copy."""
        raise NotImplementedError

    def read(self) -> Any:
        """All fields, as a value object (one exchange per field)."""
        with self._device._lock:
            return self._values(
                **{f.name: self._get(f.name) for f in dataclasses.fields(self._values)}
            )

    def update(self, **changes: Any) -> Any:
        """Changes the named fields (read, change, write the whole block); returns the new
        values."""
        with self._device._lock:
            values = dataclasses.replace(self.read(), **changes)
            self.write(values)
            return values


def _field_properties(cls: type) -> type:
    """Gives a _SettingsCopy class one property per field of its value class."""
    for f in dataclasses.fields(cls._values):  # type: ignore[attr-defined]
        setattr(
            cls,
            f.name,
            property(
                (lambda name: lambda self: self._get(name))(f.name),
                (lambda name: lambda self, value: self._set(name, value))(f.name),
                doc=f"The {f.name.replace('_', ' ')} of this copy, on the chip.",
            ),
        )
    return cls


@_field_properties
class SpiSettingsCopy(_SettingsCopy):
    """One copy of the SPI settings on the chip; see :class:`SpiSettings` for the fields."""

    _values = SpiSettings
    _fields = _SPI_FIELDS
    _block = "spi.settings"

    def write(self, settings: SpiSettings) -> None:
        """Writes the whole SPI settings block of this copy."""
        values = dataclasses.astuple(settings)
        self._device._done(
            f"{self._block}.write", lambda io: io.Settings.SetAllSpiSettings(self._which, *values)
        )


@_field_properties
class ChipSettingsCopy(_SettingsCopy):
    """One copy of the chip settings on the chip; see :class:`ChipSettings` for the fields."""

    _values = ChipSettings
    _fields = _CHIP_FIELDS
    _block = "settings"

    def write(self, settings: ChipSettings) -> None:
        """Writes the whole chip settings block of this copy."""
        s = settings
        _check_pin_word(s.gpio_default_output, "gpio_default_output")
        _check_pin_word(s.gpio_default_direction, "gpio_default_direction")
        self._device._done(
            f"{self._block}.write",
            lambda io: io.Settings.SetAllChipSettings(
                self._which,
                bytes(s.pin_designations),
                s.gpio_default_output,
                s.gpio_default_direction,
                s.remote_wakeup,
                s.interrupt_mode,
                s.spi_bus_release,
            ),
        )


class _Pair:
    """The two copies of a settings block: ``current`` (in force now) and ``power_up`` (taken
    at the next power-up)."""

    _copy: type

    def __init__(self, device: DeviceCalls) -> None:
        self.current = self._copy(device, CURRENT)
        self.power_up = self._copy(device, POWER_UP)


class SpiSettingsPair(_Pair):
    """The SPI settings: ``current`` and ``power_up``, each a :class:`SpiSettingsCopy`."""

    _copy = SpiSettingsCopy
    current: SpiSettingsCopy
    power_up: SpiSettingsCopy


class ChipSettingsPair(_Pair):
    """The chip settings: ``current`` and ``power_up``, each a :class:`ChipSettingsCopy`."""

    _copy = ChipSettingsCopy
    current: ChipSettingsCopy
    power_up: ChipSettingsCopy
