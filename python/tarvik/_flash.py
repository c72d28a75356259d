"""The SPI NOR flash on a Device's SPI bus, through the library's flash layer."""

from __future__ import annotations

from typing import Any, Callable, Dict, Optional

from ._errors import FlashVerifyError
from ._part import BytesLike, DeviceCalls, _bytes, _lock, _Part
from ._tarvik import flash as _flash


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
        device: DeviceCalls,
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
