# mypy: allow-subclassing-any, allow-untyped-decorators
# (labgrid is not typed: its classes and decorators are Any to the type check)
"""Drivers for a Tarvik chip resource: flash, one GPIO pin, SPI transfers. Each runs the tarvik
tool on the chip's host (see _tool.run_tool)."""

from __future__ import annotations

import contextlib
import os
import shlex
import tempfile
from typing import Any, Dict, Iterator, List, Optional, Sequence, Union

import attr
from labgrid.driver.common import Driver  # type: ignore
from labgrid.factory import target_factory  # type: ignore
from labgrid.protocol import BootstrapProtocol, DigitalOutputProtocol  # type: ignore
from labgrid.resource.common import NetworkResource  # type: ignore
from labgrid.step import step  # type: ignore
from labgrid.util.ssh import sshmanager  # type: ignore

from ._resources import NetworkTarvikChip, TarvikChip
from ._tool import TarvikToolError, run_tool

_CHIP = {"chip": {TarvikChip, NetworkTarvikChip}}

BytesLike = Union[bytes, bytearray, memoryview]


@attr.s(eq=False)
class _ChipDriver(Driver):
    """What the drivers share: the bound chip, the tool, and a clear error for a missing chip."""

    bindings = _CHIP
    tool: Optional[str] = attr.ib(
        default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))

    def on_activate(self) -> None:
        if isinstance(self.chip, TarvikChip):
            self.chip.poll()
            if not self.chip.avail:
                raise TarvikToolError([], self.chip.describe(),
                                      "check the IDs and the serial number in the environment, "
                                      "and that the chip is plugged in")

    def on_deactivate(self) -> None:
        pass

    def _run(self, arguments: Sequence[Any]) -> Dict[str, Any]:
        return run_tool(self.chip, [str(a) for a in arguments], tool=self.tool)


@target_factory.reg_driver
@attr.s(eq=False)
class TarvikFlashDriver(_ChipDriver, BootstrapProtocol):
    """The SPI NOR flash on the chip's bus: write, read and verify images (``tarvik flash``).
    For a chip on an exporter host, an image is copied there first (into a folder of its own,
    under a name of the driver's, so that no file name reaches the remote shell) and removed
    after.

    Args:
        image (str): the key of the environment's image that load() writes by default
    """

    image: Optional[str] = attr.ib(
        default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))

    @contextlib.contextmanager
    def _on_host(self, filename: str) -> Iterator[str]:
        """The image's path where the tool runs."""
        local = os.path.abspath(filename)
        if not os.path.isfile(local):
            raise FileNotFoundError(f"no image file {local}")
        if not isinstance(self.chip, NetworkResource):
            yield local
            return
        connection = sshmanager.open(self.chip.host)
        folder = connection.run_check("mktemp -d --tmpdir tarvik-image.XXXXXXXX")[0].strip()
        try:
            connection.put_file(local, f"{folder}/image.bin")
            yield f"{folder}/image.bin"
        finally:
            connection.run(f"rm -rf {shlex.quote(folder)}")

    @Driver.check_active
    @step(args=["filename", "offset"], result=True)
    def write(self, filename: str, offset: int = 0) -> Dict[str, Any]:
        """Writes the image file at ``offset`` (compared first: only what differs is erased and
        programmed), verified by read-back.

        Returns:
            The tool's result: bytes erased, programmed and skipped.
        """
        with self._on_host(filename) as image:
            return self._run(["flash", "write", image, "--offset", int(offset)])

    @Driver.check_active
    @step(args=["filename", "offset"], result=True)
    def verify(self, filename: str, offset: int = 0) -> Dict[str, Any]:
        """Compares the flash with the image file at ``offset``; raises TarvikToolError at the
        first difference (the tool names it)."""
        with self._on_host(filename) as image:
            return self._run(["flash", "verify", image, "--offset", int(offset)])

    @Driver.check_active
    @step(args=["filename", "offset", "length"])
    def read(self, filename: str, offset: int = 0, length: Optional[int] = None) -> None:
        """Reads ``length`` bytes from ``offset`` (None: to the end of the flash) into the file
        ``filename`` on this host."""
        extra: List[Any] = ["--offset", int(offset)]
        if length is not None:
            extra += ["--length", int(length)]
        if not isinstance(self.chip, NetworkResource):
            self._run(["flash", "read", os.path.abspath(filename)] + extra)
            return
        connection = sshmanager.open(self.chip.host)
        remote = connection.run_check("mktemp --tmpdir tarvik-read.XXXXXXXX")[0].strip()
        try:
            self._run(["flash", "read", remote] + extra)
            connection.get_file(remote, os.path.abspath(filename))
        finally:
            connection.run(f"rm -f {shlex.quote(remote)}")

    @Driver.check_active
    def read_bytes(self, offset: int = 0, length: Optional[int] = None) -> bytes:
        """The bytes read, as read() reads them into a file."""
        with tempfile.TemporaryDirectory(prefix="tarvik-labgrid-") as folder:
            path = os.path.join(folder, "read.bin")
            self.read(path, offset, length)
            with open(path, "rb") as file:
                return file.read()

    @Driver.check_active
    @step(args=["filename"])
    def load(self, filename: Optional[str] = None) -> None:
        """Writes an image at offset 0 (labgrid's bootstrap protocol): ``filename``, or the
        environment's image named by the driver's ``image``."""
        if filename is None and self.image is not None:
            filename = self.target.env.config.get_image_path(self.image)
        if filename is None:
            raise ValueError("no image: give a file name, or the driver's image key")
        self.write(filename)


@target_factory.reg_driver
@attr.s(eq=False)
class TarvikGpioDriver(_ChipDriver, DigitalOutputProtocol):
    """One GPIO pin of the chip as labgrid's digital output: set() makes it an output (its
    direction bit 0, as the chip has it) with the value; get() reads the pin.

    Args:
        pin (int): the pin, 0 to 8
        invert (bool): True when the output is active low (set(True) drives 0)
    """

    pin: int = attr.ib(default=0, validator=attr.validators.in_(range(9)))
    invert: bool = attr.ib(default=False, validator=attr.validators.instance_of(bool))

    @Driver.check_active
    @step(args=["status"])
    def set(self, status: bool) -> None:
        """Drives the pin: True is 1 (0 with invert), as an output."""
        value = int(bool(status) != self.invert)
        direction = int(self._run(["gpio", "get"])["direction"]) & ~(1 << self.pin)
        self._run(["gpio", "set", f"{self.pin}={value}", "--dir", f"0x{direction:03x}"])

    @Driver.check_active
    @step(result=True)
    def get(self) -> bool:
        """The pin's level: True for 1 (for 0 with invert)."""
        pins = self._run(["gpio", "get", self.pin])["pins"]
        return bool(pins[0]["value"]) != self.invert


@target_factory.reg_driver
@attr.s(eq=False)
class TarvikSpiDriver(_ChipDriver):
    """SPI transfers on the chip's bus (``tarvik spi transfer``), with the chip's SPI settings."""

    @Driver.check_active
    @step(args=["data"], result=True)
    def transfer(self, data: BytesLike) -> bytes:
        """Sends the bytes in one transfer (the transfer size set to their number) and returns
        the bytes received meanwhile."""
        sent = memoryview(data).tobytes()
        if not sent:
            raise ValueError("an SPI transfer sends at least one byte")
        result = self._run(["spi", "transfer", "--auto-size", sent.hex()])
        return bytes.fromhex(str(result["received"]))
