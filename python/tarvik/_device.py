"""The Pythonic device API over the facade: values for results, exceptions for failures.

The library keeps one device link for the whole process. A :class:`Device` remembers the
chip it opened by its path and sets the link up for it again whenever something else (another
``Device``, :func:`devices`, or the facade) has used the link since; that costs one discovery
pass. Calls from several threads run one at a time.
"""

from __future__ import annotations

import dataclasses
import threading
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Tuple, Union

from . import _tarvik
from ._errors import (
    LINK_FAILURES,
    DeviceInUseError,
    FlashVerifyError,
    NoDeviceError,
    TarvikError,
    error_for,
    in_use_elsewhere,
)
from ._tarvik import flash as _flash

_C = _tarvik.DllConstants
CURRENT = _C.CURRENT_SETTINGS_ONLY
POWER_UP = _C.PWRUP_DEFAULTS_ONLY

BytesLike = Union[bytes, bytearray, memoryview]

# One Pythonic operation at a time, including its read-modify-write steps; re-entrant so
# that an operation may run others and a failure may probe the link.
_lock = threading.RLock()
# The Device that the process-wide link was last set up for, or None.
_active: Optional["Device"] = None

_MAX_ID = 0xFFFF
_MAX_TRANSFER = 0xFFFF  # the transfer size is a 16-bit setting


class DeviceInfo(NamedTuple):
    """An attached chip as :func:`devices` lists it."""

    index: int  # type: ignore[assignment]  # its number in the device table (discovery order)
    path: str  #: the host's device path
    serial: Optional[str]  #: its USB serial number, or None when it could not be read


def _bytes(data: BytesLike) -> bytes:
    """A copy of a bytes-like object (not an int or a str, which bytes() would also take)."""
    return memoryview(data).tobytes()


def _check_id(value: int, what: str) -> int:
    if not isinstance(value, int) or not 0 <= value <= _MAX_ID:
        raise ValueError(f"{what} must be an int from 0 to 0xFFFF, not {value!r}")
    return value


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
                raise NoDeviceError(_tarvik.ERR_DEV_INDEX, f"no chip {wanted}")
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
        return self._value("event_count", lambda io: io.Functions.GetEvntCntFromIntPin())

    @property
    def serial(self) -> str:
        """The chip's USB serial number."""
        return self.usb.serial

    @property
    def locked(self) -> bool:
        """True when the chip's power-up settings are permanently locked."""
        return self._value("locked", lambda io: io.Settings.GetPermanentDevLockStatus()) == 1

    def lock_permanently(self, *, confirm: bool = False) -> None:
        """Locks the chip's power-up settings for good; this cannot be undone. Refused with
        ValueError unless ``confirm=True``."""
        if confirm is not True:
            raise ValueError("lock_permanently cannot be undone: pass confirm=True")
        self._done("lock_permanently", lambda io: io.Settings.SetPermanentDevLock())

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


class _Part:
    """A part of a Device; its operations go through the device."""

    def __init__(self, device: Device) -> None:
        self._device = device


# SPI


class Spi(_Part):
    """The chip's SPI master."""

    def __init__(self, device: Device) -> None:
        super().__init__(device)
        #: The SPI settings: ``settings.current`` and ``settings.power_up``.
        self.settings = SpiSettingsPair(device)

    def transfer(self, tx: BytesLike) -> bytes:
        """One SPI transaction: sends ``tx`` (0 to 65535 bytes) and returns as many received
        bytes. The chip's current transfer size is set to ``len(tx)`` first when it differs
        (and stays so)."""
        data = _bytes(tx)
        if len(data) > _MAX_TRANSFER:
            raise ValueError(
                f"an SPI transaction holds at most {_MAX_TRANSFER} bytes, not {len(data)}"
            )
        if not data:
            return b""
        device = self._device
        with _lock:
            size = device._value("spi.transfer", lambda io: io.Settings.GetSpiTxferSize(CURRENT))
            if size != len(data):
                device._done(
                    "spi.transfer", lambda io: io.Settings.SetSpiTxferSize(CURRENT, len(data))
                )
            rx = bytearray(len(data))
            device._done("spi.transfer", lambda io: io.Functions.TxferSpiData(data, rx))
        return bytes(rx)

    def cancel(self) -> None:
        """Cancels the SPI transfer in progress on the chip."""
        self._device._done("spi.cancel", lambda io: io.Functions.CancelSpiTxfer())

    def request_bus_release(self) -> None:
        """Asks the chip to release the SPI bus."""
        self._device._done("spi.request_bus_release", lambda io: io.Functions.RequestSpiBusRel())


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


def _pins(io: _tarvik.DevIO, which: int, operation: str, device: Device) -> bytes:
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

    def __init__(self, device: Device, which: int) -> None:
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
            with _lock:
                return _pins(device._activate(), which, operation, device)
        reader = read
        value = device._value(operation, lambda io: reader(io, which))
        field_type = {f.name: f.type for f in dataclasses.fields(self._values)}[name]
        return bool(value) if field_type in (bool, "bool") else value

    def _set(self, name: str, value: Any) -> None:
        field = self._fields[name]
        with _lock:
            values = [value if member == name else self._get(member) for member in field.group]
            self._device._done(
                f"{self._block}.{name}", lambda io: field.write(io, self._which, *values)
            )

    def write(self, settings: Any) -> None:
        """Writes the whole block of this copy."""
        raise NotImplementedError

    def read(self) -> Any:
        """All fields, as a value object (one exchange per field)."""
        with _lock:
            return self._values(
                **{f.name: self._get(f.name) for f in dataclasses.fields(self._values)}
            )

    def update(self, **changes: Any) -> Any:
        """Changes the named fields (read, change, write the whole block); returns the new
        values."""
        with _lock:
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

    def __init__(self, device: Device) -> None:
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


# GPIO

GPIO_PINS = 9


class Gpio(_Part):
    """The chip's GPIO pins: ``gpio[n]`` per pin (0 to 8), ``values`` and ``directions`` as
    words (bit n: pin n; a direction bit of 1 is an input)."""

    def __len__(self) -> int:
        return GPIO_PINS

    def __getitem__(self, pin: int) -> "GpioPin":
        if not isinstance(pin, int):
            raise TypeError(f"a GPIO pin number is an int, not {type(pin).__name__}")
        if not -GPIO_PINS <= pin < GPIO_PINS:
            raise IndexError(f"GPIO pins are 0 to {GPIO_PINS - 1}")
        return GpioPin(self, pin % GPIO_PINS)

    def __iter__(self) -> Iterator["GpioPin"]:
        return (GpioPin(self, pin) for pin in range(GPIO_PINS))

    @property
    def values(self) -> int:
        """The pin value word."""
        return self._device._value("gpio.values", lambda io: io.Functions.GetGpioPinVal())

    @values.setter
    def values(self, word: int) -> None:
        self._device._done("gpio.values", lambda io: io.Functions.SetGpioPinVal(word))

    @property
    def directions(self) -> int:
        """The pin direction word (1 = input)."""
        return self._device._value("gpio.directions", lambda io: io.Functions.GetGpioPinDir())

    @directions.setter
    def directions(self, word: int) -> None:
        self._device._done("gpio.directions", lambda io: io.Functions.SetGpioPinDir(word))

    def _set_bit(self, word: str, pin: int, on: bool) -> None:
        with _lock:  # read-modify-write of the word as one operation
            old = getattr(self, word)
            setattr(self, word, old | (1 << pin) if on else old & ~(1 << pin))


class GpioPin:
    """One GPIO pin: ``value`` (0 or 1) and ``is_input``, each read from and written to the
    chip (a write is a read-modify-write of the pin word)."""

    def __init__(self, gpio: Gpio, pin: int) -> None:
        self._gpio = gpio
        self.pin = pin

    def __repr__(self) -> str:
        return f"<tarvik.GpioPin {self.pin}>"

    @property
    def value(self) -> int:
        """The pin's value, 0 or 1."""
        return (self._gpio.values >> self.pin) & 1

    @value.setter
    def value(self, level: Union[int, bool]) -> None:
        self._gpio._set_bit("values", self.pin, bool(level))

    @property
    def is_input(self) -> bool:
        """True when the pin is an input."""
        return bool((self._gpio.directions >> self.pin) & 1)

    @is_input.setter
    def is_input(self, is_input: bool) -> None:
        self._gpio._set_bit("directions", self.pin, bool(is_input))


# EEPROM

EEPROM_SIZE = 256


class Eeprom(_Part):
    """The chip's 256-byte EEPROM: ``eeprom[addr]`` is one byte (an int), ``eeprom[a:b]`` a
    bytes object; assigning writes them (a slice takes exactly as many bytes)."""

    def __len__(self) -> int:
        return EEPROM_SIZE

    def _addresses(self, key: Union[int, slice]) -> range:
        if isinstance(key, slice):
            return range(*key.indices(EEPROM_SIZE))
        if not isinstance(key, int):
            raise TypeError(f"an EEPROM address is an int or a slice, not {type(key).__name__}")
        if not -EEPROM_SIZE <= key < EEPROM_SIZE:
            raise IndexError(f"EEPROM addresses are 0 to {EEPROM_SIZE - 1}")
        return range(key % EEPROM_SIZE, key % EEPROM_SIZE + 1)

    def _read(self, address: int) -> int:
        return self._device._value(
            f"eeprom[{address}]", lambda io: io.Functions.ReadEEProm(address)
        )

    def _write(self, address: int, byte: int) -> None:
        self._device._done(f"eeprom[{address}]", lambda io: io.Functions.WriteEEProm(address, byte))

    def __getitem__(self, key: Union[int, slice]) -> Any:
        addresses = self._addresses(key)
        with _lock:
            data = bytes(self._read(a) for a in addresses)
        return data if isinstance(key, slice) else data[0]

    def __setitem__(self, key: Union[int, slice], value: Any) -> None:
        addresses = self._addresses(key)
        if isinstance(key, slice):
            data = _bytes(value)
            if len(data) != len(addresses):
                raise ValueError(
                    f"eeprom[{key.start}:{key.stop}] takes {len(addresses)} bytes, "
                    f"not {len(data)}"
                )
        else:
            if not isinstance(value, int) or not 0 <= value <= 0xFF:
                raise ValueError(f"an EEPROM byte is an int from 0 to 255, not {value!r}")
            data = bytes([value])
        with _lock:
            for address, byte in zip(addresses, data):
                self._write(address, byte)


# USB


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
        self._device._done("usb.manufacturer", lambda io: io.Settings.SetStringManufacturer(text))

    @property
    def product(self) -> str:
        """The USB product string."""
        return self._device._text("usb.product", lambda io: io.Settings.GetStringDescriptor())

    @product.setter
    def product(self, text: str) -> None:
        self._device._done("usb.product", lambda io: io.Settings.SetStringDescriptor(text))

    @property
    def serial(self) -> str:
        """The USB serial-number string."""
        return self._device._text("usb.serial", lambda io: io.Settings.GetSerialNumber())

    @property
    def power(self) -> UsbPower:
        """The power configuration."""
        device = self._device
        with _lock:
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
        with _lock:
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


# SPI flash


class Flash(_Part):
    """The SPI NOR flash on a Device's SPI bus, through the library's flash layer
    (:class:`tarvik.flash.SpiFlash`): probe, read, write (compare first, erase only what must be,
    verify), erase, program, verify.

    ``dev.flash`` has the default options; ``Flash(dev, size=..., clear_protection=...,
    verify=..., progress=...)`` takes those of ``SpiFlash``. Each call sets the link up for the
    device first. Failures raise :class:`TarvikError` like every Device operation
    (:class:`FlashVerifyError`, with ``.address``, when the flash does not hold the data); an
    exception raised by ``progress`` is raised as it is.
    """

    def __init__(
        self,
        device: Device,
        size: int = 0,
        clear_protection: bool = False,
        verify: bool = True,
        progress: Optional[Callable[[str, int, int], Optional[bool]]] = None,
    ) -> None:
        super().__init__(device)
        self._layer = _flash.SpiFlash(
            size=size, clear_protection=clear_protection, verify=verify, progress=progress
        )

    def _run(self, operation: str, call: Callable[[_flash.SpiFlash], Any]) -> Any:
        device = self._device
        with _lock:
            device._activate()
            try:
                return call(self._layer)
            except _flash.FlashError as failure:
                error = device._fail(int(failure.code), f"flash.{operation}")
                if isinstance(error, FlashVerifyError):
                    error.address = int(getattr(failure, "address", 0))
                raise error from failure

    def probe(self) -> Dict[str, Any]:
        """What the flash is: jedec_id (bytes), manufacturer, size, page_size, erase_sizes,
        address_bytes, four_byte, sfdp and protected."""
        return dict(self._run("probe", lambda layer: layer.probe()))

    def read(self, offset: int, length: int) -> bytes:
        """``length`` bytes from ``offset``."""
        return bytes(self._run("read", lambda layer: layer.read(offset, length)))

    def write(self, data: BytesLike, offset: int = 0) -> Dict[str, Any]:
        """Makes the flash hold ``data`` at ``offset``, keeping every other byte; returns
        bytes_erased, bytes_programmed, bytes_skipped and verified."""
        chunk = _bytes(data)
        return dict(self._run("write", lambda layer: layer.write(chunk, offset)))

    def erase(self, offset: int = 0, length: Optional[int] = None) -> Dict[str, Any]:
        """Erases ``length`` bytes from ``offset`` (whole blocks already erased are skipped);
        without arguments the whole chip. Returns what :meth:`write` returns."""
        return dict(self._run("erase", lambda layer: layer.erase(offset, length)))

    def program(self, data: BytesLike, offset: int = 0) -> None:
        """Page programs ``data`` at ``offset`` without erasing (bits only go from 1 to 0)."""
        chunk = _bytes(data)
        self._run("program", lambda layer: layer.program(chunk, offset))

    def verify(self, data: BytesLike, offset: int = 0) -> None:
        """Returns when the flash holds ``data`` at ``offset``; raises FlashVerifyError with the
        first address that differs otherwise."""
        chunk = _bytes(data)
        self._run("verify", lambda layer: layer.verify(chunk, offset))


# Access password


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
        """Turns password protection on with ``new_password``."""
        self._device._done(
            "password.enable", lambda io: io.Settings.SetPasswdEnStatus(True, new_password)
        )

    def change(self, new_password: str, current: Optional[str] = None) -> None:
        """Sets a new access password; ``current`` is sent first when the chip is protected
        and access has not been granted yet."""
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
