"""The exceptions the package raises, and the names of the status codes."""
from __future__ import annotations

from typing import Optional

# Status codes the library writes itself, whatever the module; every other code is the module's
# own answer.
LIBRARY_STATUS: dict[int, str] = {
    1: "the reply was damaged on the link (frame check failed)",
    24: "the reply holds more data than the block given for it",
    25: "the reply was shorter than a status frame",
    28: "an argument was refused before sending",
    48: "the index block is smaller than the module's index",
    65: "the template read back failed its check",
}
# Library statuses that mean the link, not the module, failed.
LINK_STATUS = frozenset({1, 25})

# The module's own codes, per module kind: the same number means different things.
FINGERPRINT_STATUS: dict[int, str] = {
    0x02: "no finger on the sensor",
    0x08: "templates do not match",
    0x09: "no matching template stored",
    0x0A: "merge failed: different fingers",
    0x0B: "slot beyond the store",
    0x0C: "buffer or slot empty",
    0x13: "wrong device address or password",
    0x18: "flash range beyond the flash, or block too small",
    0x1A: "request data of the wrong length or value",
    0x1B: "flash CRC-32 differs",
}
FACE_STATUS: dict[int, str] = {
    0x09: "face not registered",
    0x0A: "no face in front of the camera",
    0x0B: "buffer, address or entry empty",
    0x20: "unknown template kind",
    0x21: "size code or selector refused",
    0x22: "data of the wrong length",
}

# Last link errors of the USB disk link; other values are the operating system's codes.
LINK_ERRORS: dict[int, str] = {0: "no error", 1: "write failed", 2: "no module found", 4: "timed out"}


def status_name(status: int, kind: str = "fingerprint") -> str:
    """The name of a status code for a module kind ("fingerprint" or "face"), or ""."""
    if status in LIBRARY_STATUS:
        return LIBRARY_STATUS[status]
    return (FACE_STATUS if kind == "face" else FINGERPRINT_STATUS).get(status, "")


class VorlixError(Exception):
    """Base of every error of this package."""


class ModuleError(VorlixError):
    """The module answered a command with a non-zero status code (or the library refused an
    exchange with one of its own codes, see LIBRARY_STATUS). `name` is the code's name for the
    module kind ("" for a code without one)."""

    def __init__(self, status: int, command: Optional[str] = None, kind: str = "fingerprint") -> None:
        self.status = status
        self.command = command
        self.kind = kind
        self.name = status_name(status, kind)
        where = f"{command}: " if command else ""
        super().__init__(f"{where}status 0x{status:02X} ({self.name or 'module status'})")


class LinkError(VorlixError):
    """No answer came over the link: sending failed, no reply arrived, the reply was damaged,
    or the link could not be opened. `reason` says why in words. link_error and system_error are
    the USB disk link's last errors; the serial link records none, so they are 0 there and the
    message never shows an earlier link's errors."""

    def __init__(self, link_error: int, system_error: int, message: str = "",
                 serial: bool = False) -> None:
        self.link_error = link_error
        self.system_error = system_error
        self.reason = message or "no reply over the link"
        if serial:
            super().__init__(self.reason)
        else:
            kind = LINK_ERRORS.get(link_error, f"system error {link_error}")
            super().__init__(
                f"{self.reason} (link error {link_error}: {kind}, system error {system_error})"
            )


class DamagedReplyError(LinkError, ModuleError):
    """The reply was damaged or cut short on the link (status 1 or 25): a link failure that
    still carries the status the library wrote, for callers that look at ModuleError."""

    def __init__(self, status: int, command: str, kind: str = "fingerprint") -> None:
        ModuleError.__init__(self, status, command, kind)
        self.link_error = 0
        self.system_error = 0
        self.reason = f"{command}: {status_name(status, kind)}"
        Exception.__init__(self, self.reason)


class FirmwareError(VorlixError):
    """The module did not confirm a firmware block (the library passes no status code on)."""

    def __init__(self, offset: int, length: int) -> None:
        self.offset = offset
        self.length = length
        super().__init__(f"the module did not confirm the firmware block at {offset} ({length} bytes)")
