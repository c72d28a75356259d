"""Host library for the Tarvik USB-to-SPI bridge chip.

The Pythonic API: values for results, exceptions for failures::

    import tarvik

    for info in tarvik.devices(0x1234, 0x0042):
        print(info.index, info.path, info.serial)
    with tarvik.Device(0x1234, 0x0042, serial="SN-1") as dev:
        rx = dev.spi.transfer(b"\\x9f\\x00\\x00\\x00")
        dev.gpio[3].value = 1
        first = dev.eeprom[0:16]

Failures raise :class:`TarvikError` (``.code``, ``.name``, ``.meaning``), or one of its
subclasses for the common cases. The object facade of the C++ library is here too, unchanged:
``DevIO(vendorID, productID)`` with ``.Functions``, ``.Settings`` and ``.Special``, whose
methods return the library's integer results. The simulator is :mod:`tarvik.sim`; with a
``SimHost`` in use, both APIs talk to its chips. :func:`watch` reports chips as they arrive
and depart.
"""

from . import _tarvik
from ._tarvik import *  # noqa: F401,F403  (the facade, DllConstants and every return code by name)
from ._tarvik import (
    SUCCESS,
    DevFunctions_M,
    DevIO,
    DevSettings_M,
    DevSpecial_M,
    DEVICE_IN_USE,
    DllConstants,
    describe,
    describe_open_error,
    last_open_error,
    return_codes,
    sim,
)
from ._errors import (
    RETURN_CODES,
    ArgumentError,
    ChipStatusError,
    DeviceInUseError,
    DeviceTimeoutError,
    FlashVerifyError,
    LockedError,
    NoDeviceError,
    PasswordBlockedError,
    PasswordRejectedError,
    PasswordRequiredError,
    ReturnCode,
    TarvikError,
)
from ._watch import ChipEvent, Watch, watch
from ._device import ChipStatus, Device, DeviceInfo, devices
from ._eeprom import EEPROM_SIZE, Eeprom
from ._flash import Flash
from ._gpio import GPIO_PINS, Gpio, GpioPin
from ._password import Password
from ._settings import (
    ChipSettings,
    ChipSettingsCopy,
    ChipSettingsPair,
    SpiSettings,
    SpiSettingsCopy,
    SpiSettingsPair,
)
from ._spi import Spi
from ._usb import Usb, UsbPower

#: The project's version (the same for the library, the tool and this package).
__version__: str = _tarvik.__version__
