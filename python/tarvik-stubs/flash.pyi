# Signatures of the module. The build adds every docstring from the module itself
# (cmake/docgen.py --stubs), whose docstrings come from the public headers' contracts.

from collections.abc import Callable
from typing import TypedDict

_BytesLike = bytes | bytearray | memoryview

class FlashError(RuntimeError):
    code: int

class FlashVerifyError(FlashError):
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
