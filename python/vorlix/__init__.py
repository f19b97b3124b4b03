"""Vorlix for Python: drive fingerprint and face recognition modules.

    import vorlix
    with vorlix.Module.serial("/dev/ttyUSB0", baud=57600) as module:
        module.check()
        module.enroll(1)

Commands raise ModuleError when the module answers with a non-zero status and LinkError when no
answer comes (DamagedReplyError, both of them, for a reply damaged on the link). Every export of
the library is also reachable as vorlix.lib.<ExportName>. The package reports what it does on the
logger "vorlix", and the library's protocol trace too once vorlix.enable_trace() (or VORLIX_TRACE
naming a file) switches it on.
"""
from importlib import metadata as _metadata

from ._errors import (
    DamagedReplyError,
    FirmwareError,
    LinkError,
    ModuleError,
    VorlixError,
    status_name,
)
from ._image import Image
from ._lib import lib, load_library
from ._trace import disable_trace, enable_trace, follow_environment
from ._module import (
    DEFAULT_BAUD,
    DEFAULT_TIMEOUT_MS,
    FACE_SIZES,
    TEMPLATE_SIZES,
    FaceRecognition,
    FaceRegistration,
    Module,
    ModuleInfo,
    SearchResult,
)

try:
    __version__ = _metadata.version("vorlix")  # the release version the package was installed as
except _metadata.PackageNotFoundError:  # run from a source tree that was not installed
    __version__ = "0+unknown"

__all__ = [
    "DEFAULT_BAUD",
    "DEFAULT_TIMEOUT_MS",
    "DamagedReplyError",
    "FACE_SIZES",
    "FaceRecognition",
    "FaceRegistration",
    "FirmwareError",
    "Image",
    "LinkError",
    "Module",
    "ModuleError",
    "ModuleInfo",
    "SearchResult",
    "TEMPLATE_SIZES",
    "VorlixError",
    "disable_trace",
    "enable_trace",
    "lib",
    "load_library",
    "status_name",
    "version",
]


def version() -> str:
    """The library's interface version text (GetDLLVersion); the release is __version__."""
    return lib.GetDLLVersion().decode()


follow_environment()
