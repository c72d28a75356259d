"""The labgrid integration through labgrid's own machinery: the environment file's resources
found and its drivers bound, an image written, read back and verified, a pin set and read back,
SPI transfers, a missing chip refused with a clear message; and the network form of the chip,
as the exporter hands it to the coordinator and its drivers run the tool over ssh (a stand-in
for ssh that hands the command to a shell here)."""

import json
import os
import pathlib
import shlex
import subprocess
import sys

import pytest

labgrid = pytest.importorskip("labgrid")

import tarvik.labgrid as tl  # noqa: E402  (after the skip)
from labgrid import Target  # noqa: E402
from labgrid.exceptions import NoResourceFoundError  # noqa: E402
from labgrid.factory import target_factory  # noqa: E402
from labgrid.util import ssh  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent


def kept_chip(index):
    """The simulated chip `index` as the tool's state file keeps it."""
    with open(os.environ["LG_TARVIK_STATE"]) as state:
        return json.load(state)["chips"][index]


def test_the_resource_is_found_and_the_drivers_bind(target):
    chip = target.get_resource(tl.TarvikChip)
    assert chip.avail and chip.path == "sim://tarvik/1"
    assert "TV000002 at sim://tarvik/1" in repr(chip)
    for driver in (tl.TarvikFlashDriver, tl.TarvikGpioDriver, tl.TarvikSpiDriver):
        assert target.get_driver(driver).chip is chip


def test_an_image_is_written_read_back_and_verified(target, tmp_path):
    flash = target.get_driver(tl.TarvikFlashDriver)
    image = pathlib.Path(os.environ["LG_TARVIK_IMAGE"])
    flash.load()  # the environment's image, at 0
    assert flash.read_bytes(0, image.stat().st_size) == image.read_bytes()
    assert flash.verify(str(image))["ok"]
    # Only the chip of the resource was written.
    assert kept_chip(1).get("flash") and not kept_chip(0).get("flash")

    patch = tmp_path / "patch.bin"
    patch.write_bytes(b"\x5a" * 256)
    result = flash.write(str(patch), offset=0x1000)
    assert result["bytesProgrammed"] >= 256  # the rest of its erase block programmed again
    data = image.read_bytes()
    assert flash.read_bytes(0, 0x2000) == data[:0x1000] + patch.read_bytes() + data[0x1100:0x2000]
    with pytest.raises(tl.TarvikToolError) as differs:
        flash.verify(str(image))
    assert "0x1000" in str(differs.value) or "differ" in str(differs.value)
    flash.write(str(image))
    flash.verify(str(image))


def test_a_pin_is_set_and_read_back(target):
    pin = target.get_driver(tl.TarvikGpioDriver)
    assert isinstance(pin, labgrid.protocol.DigitalOutputProtocol)
    for status in (True, False, True):
        pin.set(status)
        assert pin.get() is status
    assert kept_chip(1)["state"]["gpioDir"] & (1 << 3) == 0


def test_spi_transfers_give_the_bytes_received(target):
    spi = target.get_driver(tl.TarvikSpiDriver)
    received = spi.transfer(b"\x9f\x00\x00\x00")
    assert len(received) == 4 and received[1:] != b"\x00\x00\x00"
    with pytest.raises(ValueError):
        spi.transfer(b"")


def test_a_missing_chip_gives_a_clear_error(env):
    missing = env.get_target("missing")
    with pytest.raises(NoResourceFoundError) as failure:
        missing.get_driver(tl.TarvikGpioDriver)
    message = str(failure.value)
    assert "Tarvik chip 1234:5678 with serial number NOT-THERE: not attached" in message
    assert "TV000001, TV000002" in message


class StandInConnection:
    """labgrid's ssh connection to `host`, made of a local shell: the command after the prefix is
    joined and handed to `sh -c`, as ssh hands it to the remote shell."""

    def __init__(self, host):
        self.host = host

    def get_prefix(self):
        return [sys.executable, str(HERE / "stand_in_ssh.py"), self.host]

    def run(self, command, **_):
        done = subprocess.run(["sh", "-c", command], capture_output=True, text=True)
        return done.stdout.splitlines(), done.stderr.splitlines(), done.returncode

    def run_check(self, command, **kwargs):
        out, err, status = self.run(command, **kwargs)
        assert status == 0, err
        return out

    def get_file(self, remote_file, local_file):
        subprocess.run(["cp", remote_file, local_file], check=True)

    def put_file(self, local_file, remote_path):
        subprocess.run(["cp", local_file, remote_path], check=True)


class StillPlace:
    """A place manager whose coordinator has nothing new to say."""

    def poll(self):
        pass


@pytest.fixture
def exporter_host(monkeypatch):
    connections = {}
    monkeypatch.setattr(ssh.sshmanager, "get",
                        lambda host: connections.setdefault(host, StandInConnection(host)))
    monkeypatch.setattr(ssh.sshmanager, "open", ssh.sshmanager.get)
    return connections


def test_the_exporter_hands_the_chip_on_and_the_drivers_run_the_tool_there(
        env, exporter_host, tmp_path):
    from labgrid.remote import exporter

    # The exporter's side: the local chip exported, as labgrid's exporter polls it.
    local = target_factory.resources["TarvikChip"]  # registered by the import
    assert local is tl.TarvikChip
    tool_args = ["--simulate", "--sim-chips", "2", "--sim-state", str(tmp_path / "bench's.json")]
    export = exporter.exports["TarvikChip"](
        {"cls": "TarvikChip", "params": {"vid": 0x1234, "pid": 0x5678, "serial": "TV000001",
                                        "tool": env.config.get_tool("tarvik"),
                                        "tool_args": tool_args}},
        host="bench-1")
    assert export.poll()
    assert export.data["cls"] == "NetworkTarvikChip" and export.data["avail"]
    assert export.params["path"] == "sim://tarvik/0"

    # The client's side: the resource as the coordinator describes it, and drivers on it.
    target = Target("remote-bench")
    chip = target_factory.make_resource(target, export.data["cls"], "chip",
                                        {k: v for k, v in export.params.items() if k != "extra"})
    # What the coordinator's place manager keeps up to date: here, as the export said.
    chip.avail = export.data["avail"]
    chip.manager = StillPlace()
    assert chip.command_prefix[-1] == "--"
    flash = target_factory.make_driver(target, "TarvikFlashDriver", None, {})
    pin = target_factory.make_driver(target, "TarvikGpioDriver", None, {"pin": 5})
    target.activate(flash)
    target.activate(pin)

    image = tmp_path / "image with spaces; $(touch pwned).bin"
    image.write_bytes(bytes(range(256)) * 16)
    assert flash.write(str(image))["bytesProgrammed"] == 4096
    flash.verify(str(image))
    back = tmp_path / "back.bin"
    flash.read(str(back), 0, 4096)
    assert back.read_bytes() == image.read_bytes()
    assert not (pathlib.Path.cwd() / "pwned").exists()
    pin.set(True)
    assert pin.get()

    # A failure on the exporter comes back with the tool's message.
    other = target_factory.make_driver(
        target, "TarvikSpiDriver", None, {"tool": "/nonexistent/tarvik"})
    target.activate(other)
    with pytest.raises(tl.TarvikToolError) as failure:
        other.transfer(b"\x9f")
    assert "/nonexistent/tarvik" in str(failure.value)
