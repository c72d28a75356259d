# mypy: allow-subclassing-any, allow-untyped-decorators
# (labgrid is not typed: its classes and decorators are Any to the type check)
"""Running the ``tarvik`` tool for a chip resource, here or on its exporter host."""

from __future__ import annotations

import json
import logging
import shlex
import subprocess
from typing import Any, Dict, List, Optional, Sequence

from labgrid.driver.exception import ExecutionError  # type: ignore
from labgrid.resource.common import NetworkResource  # type: ignore

_log = logging.getLogger("tarvik.labgrid")

#: The longest run of one tool command, in seconds (a full flash write of a large part is the
#: longest; a chip that stalls is given up by the tool itself much earlier).
TOOL_TIMEOUT = 3600.0


class TarvikToolError(ExecutionError):
    """The tarvik tool failed; ``message`` is its own message (``hint`` its advice)."""

    def __init__(self, command: Sequence[str], message: str, hint: str = "",
                 status: Optional[int] = None) -> None:
        self.command = list(command)
        self.message = message
        self.hint = hint
        self.status = status
        self.text = message + (f" (hint: {hint})" if hint else "")
        super().__init__(self.text)

    def __str__(self) -> str:
        return self.text


def tool_of(resource: Any, tool: Optional[str] = None) -> str:
    """The tool to run: the given one, the resource's, the environment's ``tools: tarvik``
    entry, or ``tarvik`` on the PATH."""
    if tool:
        return tool
    if getattr(resource, "tool", None):
        return str(resource.tool)
    target = getattr(resource, "target", None)
    env = getattr(target, "env", None) if target is not None else None
    if env is not None:
        try:
            configured = env.config.get_tool("tarvik")
        except KeyError:
            configured = None
        if configured and configured != "tarvik":
            return str(configured)
    return "tarvik"


def chip_options(resource: Any, with_serial: bool = True) -> List[str]:
    """The tool's options that name the resource's chip."""
    options = list(resource.tool_args) + ["--vid", f"0x{resource.vid:04x}",
                                          "--pid", f"0x{resource.pid:04x}"]
    if with_serial and resource.serial:
        options += ["--serial", resource.serial]
    return options


def run_tool(resource: Any, arguments: Sequence[str], *, tool: Optional[str] = None,
             with_serial: bool = True) -> Dict[str, Any]:
    """Runs ``tarvik --json <chip options> <arguments>`` for the resource and returns its JSON
    result; raises TarvikToolError with the tool's message when it fails.

    For a chip on another host the command goes through labgrid's ssh prefix, which hands it to
    the remote shell: every argument is quoted for that shell, so that no file name or serial
    number can change what runs there.
    """
    command = [tool_of(resource, tool), "--json"] + chip_options(resource, with_serial)
    command += [str(a) for a in arguments]
    if isinstance(resource, NetworkResource):
        command = [shlex.quote(part) for part in command]
    full = list(resource.command_prefix) + command
    _log.debug("running %s", " ".join(full))
    try:
        done = subprocess.run(full, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TOOL_TIMEOUT, check=False)
    except FileNotFoundError as missing:
        raise TarvikToolError(full, f"the tarvik tool was not found: {missing}",
                              "install it, or name it under tools: tarvik: in the environment"
                              ) from None
    except subprocess.TimeoutExpired:
        raise TarvikToolError(full, f"the tarvik tool did not finish within {TOOL_TIMEOUT} s"
                              ) from None
    text = done.stdout.decode("utf-8", "replace")
    try:
        result = json.loads(text)
    except ValueError:
        result = None
    if not isinstance(result, dict):
        stderr = done.stderr.decode("utf-8", "replace").strip()
        raise TarvikToolError(full, stderr or f"the tarvik tool gave no result (exit status "
                                             f"{done.returncode})", status=done.returncode)
    if done.returncode != 0 or not result.get("ok", False):
        error = result.get("error") or {}
        raise TarvikToolError(full, str(error.get("message", "the tarvik tool failed")),
                              str(error.get("hint", "")), done.returncode)
    return result
