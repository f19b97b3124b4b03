"""Finding and loading the Vorlix library, and its exports with their C signatures."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from ctypes import POINTER
from pathlib import Path
from typing import Any, Optional, Union

from ._exports import EXPORTS

LIBRARY_ENV = "VORLIX_LIBRARY"
_FILE_NAME = "Vorlix.dll" if sys.platform == "win32" else "libvorlix.so"
_BUILD_TREE = Path("build") / ("win" if sys.platform == "win32" else "linux") / "src" / _FILE_NAME


class VorlixBufferView(ctypes.Structure):
    """A view of one of the library's packet buffers (CmdGetTxRxBuf)."""

    _fields_ = [("data", POINTER(ctypes.c_uint8)), ("length", ctypes.c_uint16)]


class VorlixAesContext(ctypes.Structure):
    """An AES key schedule; rk points into the record itself, so never copy a filled one."""

    _fields_ = [
        ("nr", ctypes.c_int),
        ("rk", POINTER(ctypes.c_uint32)),
        ("buf", ctypes.c_uint32 * 68),
    ]


FlexUSBAcceptReply = ctypes.CFUNCTYPE(ctypes.c_int, POINTER(ctypes.c_uint8), ctypes.c_void_p)
FlexUSBAcceptDevice = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.c_void_p, POINTER(ctypes.c_uint8), ctypes.c_void_p
)


class _FlexUSBAccept(ctypes.Union):
    _fields_ = [("on_reply", FlexUSBAcceptReply), ("on_device", FlexUSBAcceptDevice)]


class FlexUSBProbe(ctypes.Structure):
    """The record the FlexUSB open functions work on."""

    _fields_ = [
        ("device", ctypes.c_void_p),
        ("accept", _FlexUSBAccept),
        ("user_data", ctypes.c_void_p),
        ("probe_command", ctypes.c_uint8),
    ]


# C type of the headers -> ctypes type. Byte blocks are POINTER(c_uint8): pass a
# (c_uint8 * n) array; handles and opaque objects are void pointers.
C_TYPES: dict[str, Any] = {
    "void": None,
    "int": ctypes.c_int,
    "uint8_t": ctypes.c_uint8,
    "uint16_t": ctypes.c_uint16,
    "uint32_t": ctypes.c_uint32,
    "size_t": ctypes.c_size_t,
    "uint8_t*": POINTER(ctypes.c_uint8),
    "const uint8_t*": POINTER(ctypes.c_uint8),
    "uint16_t*": POINTER(ctypes.c_uint16),
    "uint32_t*": POINTER(ctypes.c_uint32),
    "size_t*": POINTER(ctypes.c_size_t),
    "char*": POINTER(ctypes.c_char),
    "const char*": ctypes.c_char_p,
    "void*": ctypes.c_void_p,
    "VORLIX_HANDLE": ctypes.c_void_p,
    "VORLIX_HANDLE*": POINTER(ctypes.c_void_p),
    "FlexComPort*": ctypes.c_void_p,
    "FlexComPort**": POINTER(ctypes.c_void_p),
    "FlexUSBProbe*": POINTER(FlexUSBProbe),
    "FlexUSBAcceptReply": FlexUSBAcceptReply,
    "FlexUSBAcceptDevice": FlexUSBAcceptDevice,
    "VorlixBufferView*": POINTER(VorlixBufferView),
    "VorlixAesContext*": POINTER(VorlixAesContext),
}


def candidate_paths(path: Union[str, os.PathLike, None] = None) -> list[str]:
    """Where the library is looked for, in order: the given path, $VORLIX_LIBRARY, next to this
    package, a build tree above the package or the working folder, then the system loader."""
    found: list[str] = []
    if path is not None:
        return [os.fspath(path)]
    if os.environ.get(LIBRARY_ENV):
        return [os.environ[LIBRARY_ENV]]
    here = Path(__file__).resolve().parent
    found.append(str(here / _FILE_NAME))
    for start in (here, Path.cwd().resolve()):
        for folder in (start, *start.parents):
            candidate = folder / _BUILD_TREE
            if candidate.is_file() and str(candidate) not in found:
                found.append(str(candidate))
                break
    # The system loader's search: an installed runtime package has only the versioned name.
    found.append(ctypes.util.find_library("vorlix") or _FILE_NAME)
    return found


class Library:
    """The loaded library: every export as an attribute, with its C signature applied."""

    def __init__(self, handle: ctypes.CDLL, path: str) -> None:
        self._handle = handle
        self.path = path
        for name, (result, params) in EXPORTS.items():
            function = getattr(handle, name)
            function.restype = C_TYPES[result]
            function.argtypes = [C_TYPES[p] for p in params]
            setattr(self, name, function)

    def __repr__(self) -> str:
        return f"<vorlix library {self.path}>"


_loaded: Optional[Library] = None
_load_lock = threading.Lock()


def load_library(path: Union[str, os.PathLike, None] = None) -> Library:
    """Loads the library (once per process; a later call with a path must name the same file).

    Raises OSError naming every place that was tried when none holds a loadable library."""
    global _loaded
    with _load_lock:
        if _loaded is not None:
            if path is not None and os.path.realpath(path) != os.path.realpath(_loaded.path):
                raise RuntimeError(f"the library is already loaded from {_loaded.path}")
            return _loaded
        errors = []
        for candidate in candidate_paths(path):
            if os.sep in candidate and not os.path.exists(candidate):
                errors.append(f"{candidate}: no such file")
                continue
            try:
                handle = ctypes.CDLL(candidate)
            except OSError as error:
                errors.append(f"{candidate}: {error}")
                continue
            _loaded = Library(handle, candidate)
            return _loaded
        raise OSError("the Vorlix library was not found:\n  " + "\n  ".join(errors))


class _LazyLibrary:
    """vorlix.lib: loads the library at the first export used."""

    def __getattr__(self, name: str) -> Any:
        if name.startswith("__"):
            raise AttributeError(name)
        return getattr(load_library(), name)

    def __dir__(self) -> list[str]:
        return sorted(EXPORTS)


lib: Any = _LazyLibrary()
