# Signatures of the module. The build adds every docstring from the module itself
# (cmake/docgen.py --stubs), whose docstrings come from the public headers' contracts.

from collections.abc import Callable, Mapping
from typing import TypedDict

from ._tarvik import _Bridge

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

class Protection(TypedDict):
    layout: str
    registers: list[int]
    bits: dict[str, bool]
    range: tuple[int, int] | None
    active: bool
    block_locks: bool
    register_lock: str
    quad_enable: bool

class Encoding(TypedDict):
    exact: bool
    registers: list[int]
    inside: tuple[int, int]
    around: tuple[int, int]

class Region(TypedDict):
    name: str
    offset: int
    length: int

class LinkCost(TypedDict):
    session_us: float
    transaction_us: float
    repeat_us: float
    page_us: float
    byte_us: float

class Plan(TypedDict, total=False):
    erase: list[tuple[int, int]]
    program: list[tuple[int, int]]
    bytes_compared: int
    bytes_erased: int
    bytes_programmed: int
    bytes_unchanged: int
    changes: list[tuple[int, int, str]]
    estimate_s: dict[str, float]

class WriteResult(TypedDict):
    bytes_erased: int
    bytes_programmed: int
    bytes_skipped: int
    verified: bool
    erased: list[tuple[int, int]]
    programmed: list[tuple[int, int]]

class SpiFlash:
    def __init__(
        self,
        size: int = 0,
        clear_protection: bool = False,
        verify: bool = True,
        progress: Callable[[str, int, int], bool | None] | None = None,
        protect_layout: str = "auto",
        restore_protection: bool = True,
        *,
        paced: bool = False,
    ) -> None: ...
    def probe(self) -> FlashInfo: ...
    def read(
        self, offset: int = 0, length: int | None = None, *,
        ranges: list[tuple[int, int]] | None = None,
    ) -> bytes: ...
    def write(
        self, data: _BytesLike, offset: int = 0, *, ranges: list[tuple[int, int]] | None = None
    ) -> WriteResult: ...
    def erase(
        self,
        offset: int = 0,
        length: int | None = None,
        *,
        ranges: list[tuple[int, int]] | None = None,
    ) -> WriteResult: ...
    def program(
        self, data: _BytesLike, offset: int = 0, *, ranges: list[tuple[int, int]] | None = None
    ) -> None: ...
    def verify(
        self, data: _BytesLike, offset: int = 0, *, ranges: list[tuple[int, int]] | None = None
    ) -> None: ...
    def read_protection(self) -> Protection: ...
    def set_protection(self, offset: int, length: int) -> Protection: ...
    def clear_protection(self) -> Protection: ...
    def lock_status_register(self) -> Protection: ...
    def plan(
        self, data: _BytesLike | None = None, *, ranges: list[tuple[int, int]],
        link: Mapping[str, float] | None = None,
    ) -> Plan: ...
    def measure_link(self, clock_us: Callable[[], int] | None = None) -> LinkCost: ...

def parse_layout(text: _BytesLike) -> list[Region]: ...
def find_descriptor(image: _BytesLike) -> list[Region]: ...
def find_fmap(image: _BytesLike) -> list[Region]: ...
def select_regions(
    layout: list[Region], names: list[str], flash_size: int
) -> list[tuple[int, int]]: ...
def layout_text(layout: list[Region]) -> str: ...
def decode_protection(registers: list[int], size: int, layout: str = "common") -> Protection: ...
def encode_protection(registers: list[int], size: int, offset: int, length: int) -> Encoding: ...

def _on_device(
    link: _Bridge,
    size: int = 0,
    clear_protection: bool = False,
    verify: bool = True,
    progress: Callable[[str, int, int], bool | None] | None = None,
    protect_layout: str = "auto",
    restore_protection: bool = True,
        *,
        paced: bool = False,
) -> SpiFlash: ...
