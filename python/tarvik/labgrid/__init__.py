# mypy: ignore-missing-imports, allow-subclassing-any, allow-untyped-decorators
# (labgrid is not typed: its classes and decorators are Any to the type check)
"""labgrid integration: Tarvik chips as labgrid resources, with drivers that run the ``tarvik``
tool on the host the chip is attached to, as labgrid's own flash-tool drivers do.

Imported only on request (labgrid must be installed)::

    imports:
      - tarvik.labgrid

in a labgrid environment file registers:

Resources
    :class:`TarvikChip` (a chip on this host, matched by ``vid``, ``pid`` and ``serial``) and
    :class:`NetworkTarvikChip` (the same chip on an exporter host, through the coordinator).
Drivers
    :class:`TarvikFlashDriver` (write, read and verify an image; labgrid's bootstrap protocol),
    :class:`TarvikGpioDriver` (labgrid's digital output protocol for one pin) and
    :class:`TarvikSpiDriver` (SPI transfers).

Every driver runs ``tarvik ... --json`` through the resource's command prefix (nothing locally,
labgrid's ssh connection for a network chip) and raises :class:`TarvikToolError` with the
tool's own message when the tool fails. An exporter serves ``TarvikChip`` resources when started
as ``python3 -m tarvik.labgrid exporter CONFIG`` (labgrid's exporter, with this export added).
"""

from ._resources import NetworkTarvikChip, TarvikChip, TarvikChipManager
from ._drivers import TarvikFlashDriver, TarvikGpioDriver, TarvikSpiDriver
from ._tool import TarvikToolError

__all__ = [
    "NetworkTarvikChip",
    "TarvikChip",
    "TarvikChipManager",
    "TarvikFlashDriver",
    "TarvikGpioDriver",
    "TarvikSpiDriver",
    "TarvikToolError",
]
