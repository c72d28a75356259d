"""The SPI NOR flash on a Device's SPI bus, through the library's flash layer."""

from __future__ import annotations

from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from ._errors import FlashVerifyError
from ._part import BytesLike, DeviceCalls, _bytes, _Part
from ._tarvik import flash as _flash


class Flash(_Part):
    """The SPI NOR flash on a Device's SPI bus, through the library's flash layer
    (:class:`tarvik.flash.SpiFlash`): probe, read, write (compare first, erase only what must be,
    verify), erase, program, verify.

    ``dev.flash`` has the default options; ``Flash(dev, size=..., clear_protection=...,
    verify=..., progress=..., protect_layout=..., restore_protection=..., paced=...)`` takes
    those of ``SpiFlash`` (``paced=True``: each SPI chunk polled 4 ms after the previous answer, as
    plain transfers are; by default as soon as its bus time can have passed, about three times as
    fast). The layer runs on the device's own link, beside every other Device. Ranged
    forms take ``ranges=[(offset, length), ...]`` and an image by flash address. The write
    protection: :meth:`read_protection`, :meth:`set_protection`, :meth:`clear_protection`,
    :meth:`lock_status_register`; what a write would do: :meth:`plan`. Failures raise
    :class:`TarvikError` like every Device operation
    (:class:`FlashVerifyError`, with ``.address``, when the flash does not hold the data); an
    exception raised by ``progress`` is raised as it is.
    """

    def __init__(
        self,
        device: DeviceCalls,
        size: int = 0,
        clear_protection: bool = False,
        verify: bool = True,
        progress: Optional[Callable[[str, int, int], Optional[bool]]] = None,
        protect_layout: str = "auto",
        restore_protection: bool = True,
        *,
        paced: bool = False,
    ) -> None:
        super().__init__(device)
        # The layer runs on the device's own link.
        self._layer = _flash._on_device(
            device._link,
            size=size,
            clear_protection=clear_protection,
            verify=verify,
            progress=progress,
            protect_layout=protect_layout,
            restore_protection=restore_protection,
            paced=paced,
        )

    def _run(self, operation: str, call: Callable[[_flash.SpiFlash], Any]) -> Any:
        device = self._device
        with device._lock:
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

    def read(
        self,
        offset: int = 0,
        length: Optional[int] = None,
        *,
        ranges: Optional[Sequence[Tuple[int, int]]] = None,
    ) -> bytes:
        """``length`` bytes from ``offset``; with ``ranges``, an image by flash address up to
        the end of the last range, 0xFF outside them."""
        chosen = None if ranges is None else list(ranges)
        return bytes(
            self._run("read", lambda layer: layer.read(offset, length, ranges=chosen))
        )

    def write(
        self,
        data: BytesLike,
        offset: int = 0,
        *,
        ranges: Optional[Sequence[Tuple[int, int]]] = None,
    ) -> Dict[str, Any]:
        """Makes the flash hold ``data`` at ``offset`` (with ``ranges``: the image ``data`` by
        flash address, in those ranges only), keeping every other byte; returns bytes_erased,
        bytes_programmed, bytes_skipped, verified, and erased and programmed (the blocks erased
        and the pages programmed, as ``[(offset, length)]``)."""
        chunk = _bytes(data)
        chosen = None if ranges is None else list(ranges)
        return dict(self._run("write", lambda layer: layer.write(chunk, offset, ranges=chosen)))

    def erase(
        self,
        offset: int = 0,
        length: Optional[int] = None,
        *,
        ranges: Optional[Sequence[Tuple[int, int]]] = None,
    ) -> Dict[str, Any]:
        """Erases ``length`` bytes from ``offset``, or the ``ranges`` (whole blocks already
        erased are skipped); without arguments the whole chip. Returns what :meth:`write`
        returns."""
        chosen = None if ranges is None else list(ranges)
        return dict(self._run("erase", lambda layer: layer.erase(offset, length, ranges=chosen)))

    def program(
        self,
        data: BytesLike,
        offset: int = 0,
        *,
        ranges: Optional[Sequence[Tuple[int, int]]] = None,
    ) -> None:
        """Page programs ``data`` at ``offset`` (with ``ranges``: the image ``data`` by flash
        address, in those ranges) without erasing (bits only go from 1 to 0)."""
        chunk = _bytes(data)
        chosen = None if ranges is None else list(ranges)
        self._run("program", lambda layer: layer.program(chunk, offset, ranges=chosen))

    def verify(
        self,
        data: BytesLike,
        offset: int = 0,
        *,
        ranges: Optional[Sequence[Tuple[int, int]]] = None,
    ) -> None:
        """Returns when the flash holds ``data`` at ``offset`` (with ``ranges``: the image
        ``data`` by flash address, in those ranges); raises FlashVerifyError with the first
        address that differs otherwise."""
        chunk = _bytes(data)
        chosen = None if ranges is None else list(ranges)
        self._run("verify", lambda layer: layer.verify(chunk, offset, ranges=chosen))

    def read_protection(self) -> Dict[str, Any]:
        """The status registers decoded: layout, registers, bits, range ((offset, length), or
        None where the layout cannot tell), active, block_locks, register_lock, quad_enable."""
        return dict(self._run("read_protection", lambda layer: layer.read_protection()))

    def set_protection(self, offset: int, length: int) -> Dict[str, Any]:
        """Protects exactly ``length`` bytes from ``offset`` (0: nothing), read back and
        checked; returns the protection then. Quad enable is never changed."""
        return dict(
            self._run("set_protection", lambda layer: layer.set_protection(offset, length))
        )

    def clear_protection(self) -> Dict[str, Any]:
        """Clears all protection (BP, TB, SEC, CMP, WPS, SRP0), read back and checked."""
        return dict(self._run("clear_protection", lambda layer: layer.clear_protection()))

    def lock_status_register(self) -> Dict[str, Any]:
        """Sets SRP0: the status registers cannot be written while WP# is low (with WP# tied
        low, for good)."""
        return dict(
            self._run("lock_status_register", lambda layer: layer.lock_status_register())
        )

    def plan(
        self,
        data: Optional[BytesLike],
        ranges: Sequence[Tuple[int, int]],
        link: Optional[Dict[str, float]] = None,
    ) -> Dict[str, Any]:
        """What writing the image ``data`` (by flash address; None: erasing) into ``ranges``
        would change, read and compared, nothing changed: erase, program, bytes_compared,
        bytes_erased, bytes_programmed, bytes_unchanged, changes; with ``link`` (from
        :meth:`measure_link`) estimate_s."""
        chunk = None if data is None else _bytes(data)
        chosen: List[Tuple[int, int]] = list(ranges)
        return dict(
            self._run("plan", lambda layer: layer.plan(chunk, ranges=chosen, link=link))
        )

    def measure_link(self, clock_us: Optional[Callable[[], int]] = None) -> Dict[str, float]:
        """What the link costs (session_us, transaction_us, repeat_us, page_us, byte_us), timed
        by ``clock_us`` (default the system's steady clock) over transactions that change
        nothing."""
        return dict(self._run("measure_link", lambda layer: layer.measure_link(clock_us)))
