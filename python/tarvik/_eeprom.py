"""The chip's 256-byte EEPROM, and the count of events on its interrupt pin."""

from __future__ import annotations

from typing import Any, Union

from ._part import DeviceCalls, _bytes, _Part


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
        with self._device._lock:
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
        with self._device._lock:
            for address, byte in zip(addresses, data):
                self._write(address, byte)


def _event_count(device: DeviceCalls) -> int:
    """The count of events on the interrupt pin (:attr:`Device.event_count`)."""
    return device._value("event_count", lambda io: io.Functions.GetEvntCntFromIntPin())
