"""The chip's nine GPIO pins: the value and direction words, and one view per pin."""

from __future__ import annotations

from typing import Iterator, Union

from . import _tarvik
from ._part import _check_pin_word, _Part

GPIO_PINS: int = _tarvik.GPIO_PINS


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
        _check_pin_word(word, "gpio.values")
        self._device._done("gpio.values", lambda io: io.Functions.SetGpioPinVal(word))

    @property
    def directions(self) -> int:
        """The pin direction word (1 = input)."""
        return self._device._value("gpio.directions", lambda io: io.Functions.GetGpioPinDir())

    @directions.setter
    def directions(self, word: int) -> None:
        _check_pin_word(word, "gpio.directions")
        self._device._done("gpio.directions", lambda io: io.Functions.SetGpioPinDir(word))

    def _set_bit(self, word: str, pin: int, on: bool) -> None:
        with self._device._lock:  # read-modify-write of the word as one operation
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
