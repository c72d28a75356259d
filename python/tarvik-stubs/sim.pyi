# Signatures of the module. The build adds every docstring from the module itself
# (cmake/docgen.py --stubs), whose docstrings come from the public headers' contracts.

from collections.abc import Callable, Sequence
from enum import Enum
from typing import Self

_BytesLike = bytes | bytearray | memoryview

class Access(Enum):
    Write = 0
    Read = 1

class Outcome(Enum):
    Completed = 0
    TimedOut = 1
    Failed = 2
    Gone = 3

class ChipSettingsCopy:
    pin_des: bytes
    dflt_output: int
    dflt_dir: int
    options: int
    access_ctrl: int

class SpiSettingsCopy:
    bit_rate: int
    idle_cs_val: int
    active_cs_val: int
    cs_to_data_dly: int
    data_to_data_dly: int
    data_to_cs_dly: int
    txfer_size: int
    spi_md: int

class UsbKeyParams:
    vid: int
    pid: int
    pwr_options: int
    req_current: int

class ChipState:
    chip_current: ChipSettingsCopy
    chip_power_up: ChipSettingsCopy
    spi_current: SpiSettingsCopy
    spi_power_up: SpiSettingsCopy
    usb: UsbKeyParams
    manufacturer: str
    product: str
    serial: str
    eeprom: bytes
    password: bytes
    gpio_dir: int
    gpio_val: int
    gpio_inputs: int
    event_count: int
    bus_rel_ext_req: int
    bus_owner: int
    status_byte9: int
    passwd_attempts: int
    access_granted: bool

class SpiPeripheral:
    def __init__(self) -> None: ...
    def select(self) -> None: ...
    def exchange(self, mosi: int) -> int: ...
    def deselect(self) -> None: ...

class SpiLoopback(SpiPeripheral):
    def __init__(self) -> None: ...

class SpiNorFlash(SpiPeripheral):
    READ_ID: int
    READ: int
    WRITE_ENABLE: int
    WRITE_DISABLE: int
    PAGE_PROGRAM: int
    SECTOR_ERASE: int
    READ_STATUS: int
    STATUS_WIP: int
    STATUS_WEL: int
    PAGE_SIZE: int
    SECTOR_SIZE: int
    def __init__(
        self,
        size: int = 65536,
        jedec_id: _BytesLike | None = None,
        busy_status_reads: int = 2,
        sfdp: bool = True,
        page_size: int = 256,
        status: int = 0,
        four_byte_opcodes: bool = True,
        enter_exit_four_byte: bool = True,
        protection: str = "legacy",
        status2: int = 0,
        status3: int = 0,
        status_registers: int = 3,
        write_protect_pin: bool = False,
        quad_enable_requirement: int = 5,
    ) -> None: ...
    def use_clock(self, host: SimHost) -> None: ...
    @property
    def status_registers(self) -> tuple[int, int, int]: ...
    def power_cycle(self) -> None: ...
    def protected(self, begin: int, end: int) -> bool: ...
    memory: bytes
    @property
    def status(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def jedec_id(self) -> bytes: ...
    @property
    def programs(self) -> int: ...
    @property
    def erases(self) -> int: ...
    @property
    def four_byte_mode(self) -> bool: ...
    @property
    def erased_bytes(self) -> int: ...

class SimChip:
    @property
    def state(self) -> ChipState: ...
    busy_polls: int
    def power_cycle(self) -> None: ...
    def queue_engine_status(self, engine_status: int) -> None: ...
    def attach(self, peripheral: SpiPeripheral | Callable[[int], int] | None) -> None: ...

class HostUse:
    def restore(self) -> None: ...
    def __enter__(self) -> Self: ...
    def __exit__(self, *args: object) -> bool: ...

class SimHost:
    def __init__(self) -> None: ...
    def add_chip(
        self,
        vid: int,
        pid: int,
        *,
        manufacturer: str | None = None,
        product: str | None = None,
        serial: str | None = None,
        path: str | None = None,
        hardware_id: str | None = None,
    ) -> int: ...
    def add_interface(self, hardware_id: str | None, path: str | None) -> int: ...
    def chip(self, device: int) -> SimChip: ...
    def path(self, device: int) -> str | None: ...
    def unplug(self, device: int) -> None: ...
    def plug(self, device: int, new_path: str | None = None) -> None: ...
    def plugged(self, device: int) -> bool: ...
    def hold_elsewhere(self, device: int, held: bool) -> None: ...
    def set_open_error(self, device: int, error: int) -> None: ...
    def set_enumeration_order(self, order: Sequence[int]) -> None: ...
    def set_input_report_id(self, device: int, report_id: int) -> None: ...
    def set_transfer_cost_ms(self, ms: int) -> None: ...
    def set_link_timing(self, frame_us: int | None = 1000) -> None: ...
    def fail_next(self, device: int, direction: Access, outcome: Outcome, count: int = 1) -> None: ...
    def edit_next_answers(self, device: int, edit: Callable[[bytearray], object], count: int = 1) -> None: ...
    def drop_next_answers(self, device: int, count: int = 1) -> None: ...
    def clear_faults(self) -> None: ...
    def requests(self, device: int) -> list[bytes]: ...
    def answers(self, device: int) -> list[bytes]: ...
    def all_requests(self) -> list[bytes]: ...
    def clear_events(self) -> None: ...
    def sleeps(self) -> list[int]: ...
    def enumerations(self) -> int: ...
    @property
    def now_ms(self) -> int: ...
    @property
    def now_us(self) -> int: ...
    def open_handles(self) -> int: ...
    @property
    def problems(self) -> list[str]: ...
    def use(self, *, paced: bool = False) -> HostUse: ...
