"""The chip's SPI master: one transaction at a time, its settings in :mod:`._settings`."""

from __future__ import annotations

from ._part import CURRENT, BytesLike, DeviceCalls, _bytes, _Part
from ._settings import SpiSettingsPair

_MAX_TRANSFER = 0xFFFF  # the transfer size is a 16-bit setting


class Spi(_Part):
    """The chip's SPI master."""

    def __init__(self, device: DeviceCalls) -> None:
        super().__init__(device)
        #: The SPI settings: ``settings.current`` and ``settings.power_up``.
        self.settings = SpiSettingsPair(device)

    def transfer(self, tx: BytesLike) -> bytes:
        """One SPI transaction: sends ``tx`` (0 to 65535 bytes) and returns as many received
        bytes. The chip's current transfer size is set to ``len(tx)`` first when it differs
        (and stays so)."""
        data = _bytes(tx)
        if len(data) > _MAX_TRANSFER:
            raise ValueError(
                f"an SPI transaction holds at most {_MAX_TRANSFER} bytes, not {len(data)}"
            )
        if not data:
            return b""
        device = self._device
        with device._lock:
            size = device._value("spi.transfer", lambda io: io.Settings.GetSpiTxferSize(CURRENT))
            if size != len(data):
                device._done(
                    "spi.transfer", lambda io: io.Settings.SetSpiTxferSize(CURRENT, len(data))
                )
            rx = bytearray(len(data))
            device._done("spi.transfer", lambda io: io.Functions.TxferSpiData(data, rx))
        return bytes(rx)

    def cancel(self) -> None:
        """Cancels the SPI transfer in progress on the chip."""
        self._device._done("spi.cancel", lambda io: io.Functions.CancelSpiTxfer())

    def request_bus_release(self) -> None:
        """Asks the chip to release the SPI bus."""
        self._device._done("spi.request_bus_release", lambda io: io.Functions.RequestSpiBusRel())
