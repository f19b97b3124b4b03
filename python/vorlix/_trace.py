"""The library's protocol trace on the "vorlix" logger: one DEBUG record per trace line.

The library writes its trace where VORLIX_TRACE says (README, "Protocol trace"). When the trace
goes to a file, the package reads the lines that each call of the library added and logs them,
so an application sees them through the standard logging module:

    logging.basicConfig(level=logging.DEBUG)
    vorlix.enable_trace()
    with vorlix.Module.serial("/dev/ttyUSB0") as module:
        module.check()          # DEBUG:vorlix:... tx serial /dev/ttyUSB0 frame code=0x0301 ...
"""
from __future__ import annotations

import atexit
import functools
import logging
import os
import tempfile
import threading
from typing import Any, Callable, Optional, Union

from ._exports import EXPORTS
from ._lib import load_library

log = logging.getLogger("vorlix")

TRACE_ENV = "VORLIX_TRACE"
_lock = threading.Lock()
_follower: Optional["_Follower"] = None


class _Follower:
    """Reads what the library appended to its trace file and logs it, line by line."""

    def __init__(self, path: str, from_start: bool) -> None:
        self.path = path
        self.offset = 0 if from_start or not os.path.exists(path) else os.path.getsize(path)
        self.partial = b""

    def pump(self) -> None:
        try:
            with open(self.path, "rb") as trace:
                trace.seek(self.offset)
                data = trace.read()
        except OSError:
            return
        self.offset += len(data)
        *lines, self.partial = (self.partial + data).split(b"\n")
        for line in lines:
            log.debug("%s", line.decode("ascii", "replace"))


def _logged(function: Callable[..., Any]) -> Callable[..., Any]:
    @functools.wraps(function)
    def call(*args: Any) -> Any:
        try:
            return function(*args)
        finally:
            follower = _follower
            if follower is not None:
                with _lock:
                    follower.pump()

    call.__vorlix_traced__ = True  # type: ignore[attr-defined]
    return call


def _follow(path: str, from_start: bool) -> None:
    global _follower
    library = load_library()
    with _lock:
        _follower = _Follower(path, from_start)
        for name in EXPORTS:
            function = getattr(library, name)
            if not getattr(function, "__vorlix_traced__", False):
                setattr(library, name, _logged(function))


def enable_trace(
    path: Union[str, os.PathLike, None] = None, *, all_bytes: bool = False, secrets: bool = False
) -> str:
    """Switches the library's protocol trace on and sends its lines to the "vorlix" logger at
    DEBUG. The lines also stay in `path` (default: a temporary file removed at exit), which is
    returned. all_bytes shows every data byte instead of the first 64; secrets shows the password.

    The library reads the setting when a link is configured: call this before opening a module."""
    if path is None:
        handle, temporary = tempfile.mkstemp(prefix="vorlix-trace-", suffix=".txt")
        os.close(handle)
        atexit.register(_remove, temporary)
        target = temporary
    else:
        target = os.fspath(path)
    os.environ[TRACE_ENV] = target
    os.environ["VORLIX_TRACE_BYTES"] = "all" if all_bytes else "64"
    os.environ["VORLIX_TRACE_SECRETS"] = "1" if secrets else "0"
    _follow(target, from_start=False)
    return target


def disable_trace() -> None:
    """Switches the trace off again (from the next link configuration on) and stops logging it."""
    global _follower
    os.environ[TRACE_ENV] = "0"
    with _lock:
        if _follower is not None:
            _follower.pump()
        _follower = None


def _remove(path: str) -> None:
    try:
        os.remove(path)
    except OSError:
        pass


def follow_environment() -> None:
    """When VORLIX_TRACE names a text file, its new lines go to the logger as well (standard
    error and capture files are the library's alone)."""
    target = os.environ.get(TRACE_ENV, "")
    if target in ("", "0", "1") or target.startswith("pcap:"):
        return
    try:
        _follow(target, from_start=False)
    except OSError:
        pass  # no library to trace: the first call reports it
