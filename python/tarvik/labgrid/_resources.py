# mypy: allow-subclassing-any, allow-untyped-decorators
# (labgrid is not typed: its classes and decorators are Any to the type check)
"""The chip as a labgrid resource: on this host, and on an exporter host."""

from __future__ import annotations

import time
from typing import Any, Dict, List, Optional, Tuple

import attr
from labgrid.factory import target_factory  # type: ignore
from labgrid.resource.common import ManagedResource, NetworkResource, ResourceManager  # type: ignore
from labgrid.resource.remote import RemotePlaceManager  # type: ignore

from ._tool import TarvikToolError, run_tool

# How often the manager asks the tool which chips are attached, at most, in seconds.
_LIST_INTERVAL = 0.5


def _id(value: Any) -> int:
    """A USB ID given as a number or as text ("0x1234")."""
    number = int(value, 0) if isinstance(value, str) else int(value)
    if not 0 <= number <= 0xFFFF:
        raise ValueError(f"a USB ID is a number from 0 to 0xFFFF, not {value!r}")
    return number


def _optional_text(value: Any) -> Optional[str]:
    return None if value is None else str(value)


def _texts(values: Any) -> List[str]:
    return [str(v) for v in values]


@attr.s(eq=False)
class TarvikChipManager(ResourceManager):
    """Finds the chips of TarvikChip resources: the tool's listing of the chips with each
    resource's IDs, taken at most every half second, matched by serial number."""

    def __attrs_post_init__(self) -> None:
        super().__attrs_post_init__()
        self._listed: Dict[Tuple[Any, ...], Tuple[float, List[Dict[str, Any]]]] = {}

    def on_resource_added(self, resource: "TarvikChip") -> None:
        self._update(resource, force=True)

    def poll(self) -> None:
        for resource in self.resources:
            self._update(resource)

    def _listing(self, resource: "TarvikChip", force: bool) -> List[Dict[str, Any]]:
        key = (resource.tool, tuple(resource.tool_args), resource.vid, resource.pid)
        now = time.monotonic()
        taken = self._listed.get(key)
        if taken is not None and not force and now - taken[0] < _LIST_INTERVAL:
            return taken[1]
        try:
            devices = list(run_tool(resource, ["list"], with_serial=False).get("devices", []))
            resource.problem = None
        except TarvikToolError as failure:
            devices = []
            resource.problem = failure.message
        self._listed[key] = (now, devices)
        return devices

    def _update(self, resource: "TarvikChip", force: bool = False) -> None:
        found = [d for d in self._listing(resource, force)
                 if resource.serial is None or d.get("serial") == resource.serial]
        resource.avail = bool(found)
        resource.path = found[0].get("path") if found else None
        resource.seen = sorted(str(d.get("serial") or "?") for d in self._listing(resource, False))


@target_factory.reg_resource
@attr.s(eq=False, repr=False)
class TarvikChip(ManagedResource):
    """A Tarvik chip attached to this host.

    Args:
        vid (int): its USB vendor ID
        pid (int): its USB product ID
        serial (str): its USB serial number; None takes the first chip with the IDs
        tool (str): the tarvik tool to run (default: the environment's ``tools: tarvik``, else
            ``tarvik`` on the PATH)
        tool_args (list): options given to the tool before the command, e.g.
            ``[--simulate, --sim-state, bench.json]`` for the tool's simulated chips
    """

    manager_cls = TarvikChipManager

    vid: int = attr.ib(converter=_id)
    pid: int = attr.ib(converter=_id)
    serial: Optional[str] = attr.ib(default=None, converter=_optional_text)
    tool: Optional[str] = attr.ib(default=None, converter=_optional_text)
    tool_args: List[str] = attr.ib(default=attr.Factory(list), converter=_texts)

    def __attrs_post_init__(self) -> None:
        self.path: Optional[str] = None
        self.seen: List[str] = []
        self.problem: Optional[str] = None
        super().__attrs_post_init__()

    def describe(self) -> str:
        """Which chip this is, and what was found instead when it is missing."""
        wanted = f"Tarvik chip {self.vid:04x}:{self.pid:04x}"
        if self.serial:
            wanted += f" with serial number {self.serial}"
        if self.avail:
            return f"{wanted} at {self.path}"
        if self.problem:
            return f"{wanted}: not found ({self.problem})"
        found = ", ".join(self.seen) if self.seen else "none"
        return f"{wanted}: not attached (chips with these IDs: {found})"

    def __repr__(self) -> str:
        # labgrid names a resource that is not available by its repr.
        return self.describe()


@target_factory.reg_resource
@attr.s(eq=False)
class NetworkTarvikChip(NetworkResource, ManagedResource):
    """A Tarvik chip attached to an exporter host, as the coordinator describes it; the drivers
    run the tool there over labgrid's ssh connection.

    Args:
        host (str): the exporter host
        vid, pid, serial, tool, tool_args: as for :class:`TarvikChip`
        path (str): the chip's device path on that host
    """

    manager_cls = RemotePlaceManager

    vid: int = attr.ib(converter=_id)
    pid: int = attr.ib(converter=_id)
    serial: Optional[str] = attr.ib(default=None, converter=_optional_text)
    path: Optional[str] = attr.ib(default=None, converter=_optional_text)
    tool: Optional[str] = attr.ib(default=None, converter=_optional_text)
    tool_args: List[str] = attr.ib(default=attr.Factory(list), converter=_texts)

    def __attrs_post_init__(self) -> None:
        self.timeout = 10.0
        super().__attrs_post_init__()

    def describe(self) -> str:
        """Which chip this is."""
        return (f"Tarvik chip {self.vid:04x}:{self.pid:04x}"
                + (f" with serial number {self.serial}" if self.serial else "")
                + f" on {self.host}")


def _register_export() -> None:
    """Makes labgrid's exporter serve TarvikChip resources as NetworkTarvikChip ones."""
    try:
        from labgrid.remote import exporter  # type: ignore
    except ImportError:  # the exporter's own dependencies are missing: nothing to export with
        return

    @attr.s(eq=False)
    class TarvikChipExport(exporter.ResourceExport):
        """A local TarvikChip, exported to the coordinator."""

        def __attrs_post_init__(self) -> None:
            super().__attrs_post_init__()
            self.data["cls"] = "NetworkTarvikChip"
            self.local = TarvikChip(  # type: ignore[call-arg]
                target=None, name=None, **self.local_params)

        def _get_params(self) -> Dict[str, Any]:
            return {
                "host": self.host,
                "vid": self.local.vid,
                "pid": self.local.pid,
                "serial": self.local.serial,
                "path": self.local.path,
                "tool": self.local.tool,
                "tool_args": self.local.tool_args,
            }

    exporter.exports["TarvikChip"] = TarvikChipExport


_register_export()
