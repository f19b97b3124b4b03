"""The exceptions the package raises."""
from __future__ import annotations

from typing import Optional

# Status codes the library writes itself; every other code is the module's own answer.
LIBRARY_STATUS: dict[int, str] = {
    1: "the reply was damaged on the link (frame check failed)",
    24: "the reply holds more data than the block given for it",
    25: "the reply was shorter than a status frame",
    28: "an argument was refused before sending",
    48: "the index block is smaller than the module's index",
    65: "the template read back failed its check",
}

# Last link errors of the USB disk link; other values are the operating system's codes.
LINK_ERRORS: dict[int, str] = {0: "no error", 1: "write failed", 2: "no module found", 4: "timed out"}


class VorlixError(Exception):
    """Base of every error of this package."""


class ModuleError(VorlixError):
    """The module answered a command with a non-zero status code (or the library reported a
    damaged or refused exchange with one of its own codes, see LIBRARY_STATUS)."""

    def __init__(self, status: int, command: Optional[str] = None) -> None:
        self.status = status
        self.command = command
        meaning = LIBRARY_STATUS.get(status, "module status")
        where = f"{command}: " if command else ""
        super().__init__(f"{where}status 0x{status:02X} ({meaning})")


class LinkError(VorlixError):
    """No answer came over the link: sending failed, no reply arrived, or the link could not be
    opened. link_error and system_error are the USB disk link's last errors (the serial link
    leaves both at what they were)."""

    def __init__(self, link_error: int, system_error: int, message: str = "") -> None:
        self.link_error = link_error
        self.system_error = system_error
        kind = LINK_ERRORS.get(link_error, f"system error {link_error}")
        text = message or "no reply over the link"
        super().__init__(f"{text} (link error {link_error}: {kind}, system error {system_error})")


class FirmwareError(VorlixError):
    """The module did not confirm a firmware block (the library passes no status code on)."""

    def __init__(self, offset: int, length: int) -> None:
        self.offset = offset
        self.length = length
        super().__init__(f"the module did not confirm the firmware block at {offset} ({length} bytes)")
