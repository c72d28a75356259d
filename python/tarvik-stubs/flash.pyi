"""SPI NOR flash programming on the selected chip's bus.

    io = tarvik.DevIO(0x1234, 0x0042)        # connects the link
    flash = tarvik.flash.SpiFlash()
    print(flash.probe()["size"])
    flash.write(image)                        # compares, erases and programs what differs, verifies
"""

from collections.abc import Callable
from typing import TypedDict

_BytesLike = bytes | bytearray | memoryview

class FlashError(RuntimeError):
    """A flash operation failed; .code is the library's return code."""
    code: int

class FlashVerifyError(FlashError):
    """The flash does not hold the data; .address is the first that differs."""
    address: int

class FlashInfo(TypedDict):
    jedec_id: bytes
    manufacturer: str
    size: int
    page_size: int
    erase_sizes: list[int]
    address_bytes: int
    four_byte: str
    sfdp: bool
    protected: bool

class WriteResult(TypedDict):
    bytes_erased: int
    bytes_programmed: int
    bytes_skipped: int
    verified: bool

class SpiFlash:
    """The SPI NOR flash on the selected chip's bus; every call probes it and restores the
    transfer size and mode it found. Failures raise FlashError."""
    def __init__(
        self,
        size: int = 0,
        clear_protection: bool = False,
        verify: bool = True,
        progress: Callable[[str, int, int], bool | None] | None = None,
    ) -> None: ...
    def probe(self) -> FlashInfo: ...
    def read(self, offset: int, length: int) -> bytes: ...
    def write(self, data: _BytesLike, offset: int = 0) -> WriteResult: ...
    def erase(self, offset: int = 0, length: int | None = None) -> WriteResult: ...
    def program(self, data: _BytesLike, offset: int = 0) -> None: ...
    def verify(self, data: _BytesLike, offset: int = 0) -> None: ...
