"""The extension module of the package tarvik: the library's object facade.

DevIO(vendorID, productID) bundles .Functions, .Settings and .Special. Every method returns the
library's integer result: 0 or a value on success, a negative return code on failure, or a chip
status byte (1 to 255). describe(code) says what a code means. The simulator is tarvik.sim.
"""

from typing import Self

from . import sim as sim

_BytesLike = bytes | bytearray | memoryview

__version__: str

def describe(code: int) -> str:
    """Name and meaning of a return code, e.g. 'ERR_REPORT_READ (-107): ...'."""

def return_codes() -> list[tuple[int, str, str, str]]:
    """The library's return-code table: (code, name, meaning, hint) for every code, 0 first."""

SUCCESS: int
ERR_PASSWD_STATUS_FD: int
ERR_PASSWD_STATUS_FC: int
ERR_DEV_INDEX: int
ERR_DEV_NOT_PRESENT: int
ERR_REPORT_WRITE: int
ERR_REPORT_READ: int
ERR_CMD_ECHO: int
ERR_SUBCODE_ECHO: int
ERR_PARAM_1: int
ERR_PARAM_2: int
ERR_PARAM_9: int
ERR_FIELD_VALUE: int
ERR_SPI_STATUS_F7: int
ERR_SPI_STATUS_F8: int
ERR_DEV_LOCKED: int
ERR_PASSWD_REQUIRED: int
ERR_PASSWD_BLOCKED: int
ERR_EEPROM_WRITE: int
ERR_EEPROM_READ: int
ERR_EEPROM_ADDR_ECHO: int

class DllConstants:
    """The selector and switch values."""
    OFF: int
    DISABLED: int
    ON: int
    ENABLED: int
    CURRENT_SETTINGS_ONLY: int
    PWRUP_DEFAULTS_ONLY: int
    BOTH: int

class DevFunctions_M:
    def __init__(self) -> None: ...
    def Dispose(self) -> None:
        """Releases the native DevFunctions object; a second call does nothing. Later calls are still served."""
    def __enter__(self) -> Self: ...
    def __exit__(self, *args: object) -> bool: ...
    def WriteEEProm(self, address: int, content: int) -> int:
        """Writes one EEPROM byte (address and content 0 to 255)."""
    def ReadEEProm(self, address: int) -> int:
        """The EEPROM byte at address (0 to 255), or a negative return code."""
    def GetGpioPinDir(self) -> int:
        """The GPIO direction word (bit n: pin n, 1 = input), or a negative return code."""
    def SetGpioPinDir(self, gpioPinDirs: int) -> int:
        """Sets the GPIO direction word (bit n: pin n, 1 = input)."""
    def GetGpioPinVal(self) -> int:
        """The GPIO value word (bit n: pin n), or a negative return code."""
    def SetGpioPinVal(self, gpioPinVals: int) -> int:
        """Sets the GPIO output values (bit n: pin n)."""
    def EnterAccessPasswd(self, passwd: str | None) -> int:
        """Enters the access password (str of at least 8 bytes in UTF-8, or None); 0 when the chip accepted it."""
    def GetPasswdAttmptCnt(self) -> int:
        """The chip's count of failed password attempts, or a negative return code."""
    def GetPasswdAccessStatus(self) -> int:
        """The chip's password access status, or a negative return code."""
    def RequestSpiBusRel(self) -> int:
        """Asks the chip to release the SPI bus."""
    def TxferSpiData(self, dataTx: _BytesLike | None, dataRx: bytearray | None) -> int:
        """One SPI transaction of the chip's current transfer size. dataTx: bytes-like; dataRx: a bytearray, filled in place (zeros beyond what was received, whatever the result). Both must hold at least the transfer size, else -201."""
    def CancelSpiTxfer(self) -> int:
        """Cancels the SPI transfer in progress."""
    def GetEvntCntFromIntPin(self) -> int:
        """The count of events on the interrupt pin, or a negative return code."""
    def GetSpiBusRelExtReqStatus(self) -> int:
        """Whether an external master asks for the SPI bus, or a negative return code."""
    def GetSpiBusCurOwner(self) -> int:
        """The SPI bus's current owner, or a negative return code."""

class DevIO:
    """One wrapper per native class; constructing it (re)initialises the device link."""
    @property
    def Functions(self) -> DevFunctions_M: ...
    @property
    def Settings(self) -> DevSettings_M: ...
    @property
    def Special(self) -> DevSpecial_M: ...
    def __init__(self, vendorID: int, productID: int) -> None: ...
    def Dispose(self) -> None:
        """Does nothing: the three wrappers stay working until each is disposed itself."""
    def __enter__(self) -> Self: ...
    def __exit__(self, *args: object) -> bool:
        """Disposes the three wrappers (unlike Dispose, which leaves them alone)."""

class DevSettings_M:
    def __init__(self, vendorID: int, productID: int) -> None:
        """Initialises the process-wide device link for the vendor and product ID."""
    def Dispose(self) -> None:
        """Releases the native DevSettings object; a second call does nothing. Later calls are still served."""
    def __enter__(self) -> Self: ...
    def __exit__(self, *args: object) -> bool: ...
    def GetSerialNumber(self) -> str | None:
        """The USB serial-number string, or None when it cannot be read."""
    def GetConnectionStatus(self) -> bool:
        """Runs one discovery pass; True when the selected device is connected."""
    def GetVid(self) -> int:
        """The power-up USB vendor ID, or a negative return code."""
    def GetPid(self) -> int:
        """The power-up USB product ID, or a negative return code."""
    def SetVidPid(self, vid: int, pid: int) -> int:
        """Sets the power-up USB vendor and product ID."""
    def GetPwrConfigSrc(self) -> int:
        """The power source (0 bus, 1 self), or a negative return code."""
    def GetPwrConfigRmtWkupCpbl(self) -> int:
        """Whether the chip reports remote wake-up capability, or a negative return code."""
    def SetPwrConfig(self, pwrSrc: int, isRmtWkupCpble: bool) -> int:
        """Sets the power source (0 or 1) and remote wake-up capability."""
    def GetReqdCurrentLd(self) -> int:
        """The requested bus current in mA, or a negative return code."""
    def SetReqdCurrentLd(self, current: int) -> int:
        """Sets the requested bus current in mA (even, 100 to 500)."""
    def GetStringManufacturer(self) -> str | None:
        """The USB manufacturer string, or None when it cannot be read."""
    def SetStringManufacturer(self, newString: str | None) -> int:
        """Sets the USB manufacturer string (str, or None: -201)."""
    def GetStringDescriptor(self) -> str | None:
        """The USB product string, or None when it cannot be read."""
    def SetStringDescriptor(self, newString: str | None) -> int:
        """Sets the USB product string (str, or None: -201)."""
    def GetPermanentDevLockStatus(self) -> int:
        """Whether the chip's settings are locked for good, or a negative return code."""
    def SetPermanentDevLock(self) -> int:
        """Locks the chip's power-up settings for good. This cannot be undone."""
    def GetPasswdEnStatus(self) -> int:
        """Whether password protection is enabled, or a negative return code."""
    def SetPasswdEnStatus(self, onOff: bool, newPasswd: str | None) -> int:
        """Enables password protection with newPasswd (str), or disables it (newPasswd may be None)."""
    def SetNewPasswd(self, curPasswd: str | None, newPasswd: str | None) -> int:
        """Changes the access password."""
    def SetAllChipSettings(self, whichToSet: int, gpioPinDes: _BytesLike | None, gpioDfltOutput: int, gpioDfltDir: int, rmtWkupEn: bool, intPinMd: int, spiBusRelEn: bool) -> int:
        """Writes the whole chip settings block. gpioPinDes: bytes-like, elements 0 to 8 are used (fewer than 9: -201)."""
    def GetGpioDfltOutput(self, whichToGet: int) -> int:
        """The GPIO default output word, or a negative return code."""
    def GetGpioDfltDirection(self, whichToGet: int) -> int:
        """The GPIO default direction word, or a negative return code."""
    def GetGpioPinDesignations(self, whichToGet: int, gpioPinDes: bytearray | None) -> int:
        """Reads the nine pin designations into elements 0 to 8 of gpioPinDes (a bytearray of at least 9 bytes, else -201); untouched unless the result is 0."""
    def SetGpioConfig(self, whichToSet: int, gpioPinDes: _BytesLike | None, gpioOutputDflt: int, gpioDir: int) -> int:
        """Writes the pin designations (elements 0 to 8 of gpioPinDes), default outputs and directions."""
    def GetRmtWkupEnStatus(self, whichToGet: int) -> int:
        """Whether remote wake-up is enabled, or a negative return code."""
    def SetRmtWkupEnStatus(self, whichToSet: int, enStatus: bool) -> int:
        """Enables or disables remote wake-up."""
    def GetInterruptPinMode(self, whichToGet: int) -> int:
        """The interrupt pin mode (0 to 4), or a negative return code."""
    def SetInterruptPinMode(self, whichToSet: int, intPinMd: int) -> int:
        """Sets the interrupt pin mode (0 to 4)."""
    def GetSpiBusReleaseEnStatus(self, whichToGet: int) -> int:
        """Whether SPI bus release is enabled, or a negative return code."""
    def SetSpiBusReleaseEnStatus(self, whichToSet: int, spiBusRelEn: bool) -> int:
        """Enables or disables SPI bus release."""
    def SetAllSpiSettings(self, whichToSet: int, bitRate: int, idleCsVal: int, activeCsVal: int, csToDataDly: int, dataToDataDly: int, dataToCsDly: int, txferSize: int, spiMd: int) -> int:
        """Writes the whole SPI settings block."""
    def GetSpiBitRate(self, whichToGet: int) -> int:
        """The SPI bit rate in bit/s, or a negative return code."""
    def SetSpiBitRate(self, whichToSet: int, bitRate: int) -> int:
        """Sets the SPI bit rate in bit/s."""
    def GetSpiCsIdleValue(self, whichToGet: int) -> int:
        """The chip-select word while idle, or a negative return code."""
    def GetSpiCsActiveValue(self, whichToGet: int) -> int:
        """The chip-select word while active, or a negative return code."""
    def SetSpiCsValues(self, whichToSet: int, csIdleVal: int, csActiveVal: int) -> int:
        """Sets the idle and active chip-select words."""
    def GetSpiDelayCsToData(self, whichToGet: int) -> int:
        """The chip-select to data delay, or a negative return code."""
    def GetSpiDelayDataToData(self, whichToGet: int) -> int:
        """The data to data delay, or a negative return code."""
    def GetSpiDelayDataToCs(self, whichToGet: int) -> int:
        """The data to chip-select delay, or a negative return code."""
    def SetSpiDelays(self, whichToSet: int, csToDataDly: int, dataToDataDly: int, dataToCsDly: int) -> int:
        """Sets the three SPI delays."""
    def GetSpiTxferSize(self, whichToGet: int) -> int:
        """The SPI transaction size in bytes, or a negative return code."""
    def SetSpiTxferSize(self, whichToSet: int, txferSize: int) -> int:
        """Sets the SPI transaction size in bytes."""
    def GetSpiMode(self, whichToGet: int) -> int:
        """The SPI mode (0 to 3), or a negative return code."""
    def SetSpiMode(self, whichToSet: int, spiMode: int) -> int:
        """Sets the SPI mode (0 to 3)."""

class DevSpecial_M:
    def __init__(self) -> None: ...
    def Dispose(self) -> None:
        """Releases the native DevSpecial object; a second call does nothing. Later calls are still served."""
    def __enter__(self) -> Self: ...
    def __exit__(self, *args: object) -> bool: ...
    def GetDevCount(self) -> int:
        """The number of devices the last discovery pass found."""
    def GetSelectedDevNum(self) -> int:
        """The index of the selected device."""
    def GetSelectedDevInfo(self) -> str | None:
        """The selected device's path (an empty str before discovery found one)."""
    def SelectDev(self, devNum: int) -> int:
        """Selects device devNum for the next discovery pass."""
