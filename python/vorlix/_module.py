"""A fingerprint or face module on one link, driven through the library."""
from __future__ import annotations

import ctypes
import os
import threading
from ctypes import byref, c_uint8, c_uint16, c_uint32
from dataclasses import dataclass
from typing import Any, Callable, ClassVar, Optional, Union

from ._errors import FirmwareError, LinkError, ModuleError
from ._image import GREY, JPEG, Image
from ._lib import lib

# Template sizes per template algorithm.
TEMPLATE_SIZES: dict[str, int] = {"x": 810, "e": 256, "i": 2048, "z": 7704}
# Largest template the sized transfers carry into the module, and the largest reply data.
MAX_TEMPLATE = 65531
MAX_REPLY_DATA = 10248
# The library's image buffers; an upload must fit them.
FINGER_IMAGE_BUFFER = 171072
FACE_IMAGE_BUFFER = 614400
MAX_FIRMWARE_BLOCK = 65508
# Face picture type that arrives as one grey byte per pixel and writes no picture file.
_FACE_GREY_NO_FILE = 24

ProgressCallback = Callable[[int, int], None]

# Placeholder for the status output in an argument list.
_STATUS = object()
# The library keeps one state for the whole process: one call at a time.
_call_lock = threading.RLock()


def _block(size: int, data: bytes = b"") -> Any:
    """A caller-owned byte block of size bytes (at least 1), starting with data."""
    block = (c_uint8 * max(1, size))()
    ctypes.memmove(block, data, len(data))
    return block


def _link_error(message: str) -> LinkError:
    return LinkError(lib.GetLastCommErr(), lib.GetLastCommSystemErr(), message)


@dataclass(frozen=True)
class ModuleInfo:
    """What a fingerprint module tells about itself; the blocks are the module's, as sent."""

    version: bytes
    factory: bytes
    parameters: bytes

    @property
    def version_text(self) -> str:
        return self.version.split(b"\0", 1)[0].decode("latin-1").strip()

    @property
    def factory_text(self) -> str:
        return self.factory.split(b"\0", 1)[0].decode("latin-1").strip()


@dataclass(frozen=True)
class SearchResult:
    """The store slot whose template matched, and the module's match score."""

    slot: int
    score: int


class Module:
    """One module reached over the serial link or the USB disk link.

    The library drives one link per process, so one Module is open at a time; use it as a context
    manager, or call close(). Every command raises ModuleError when the module answers with a
    non-zero status, LinkError when no answer came, and returns only what the module delivered."""

    _current: ClassVar[Optional["Module"]] = None

    def __init__(self, description: str) -> None:
        self.description = description
        self.closed = False

    # --- Opening and closing ---

    @classmethod
    def serial(
        cls,
        port: str,
        baud: int = 115200,
        address: int = 0,
        password: int = 0,
        timeout_ms: Optional[int] = None,
    ) -> "Module":
        """Opens serial port `port` ("COM3"; on Linux also a device path like "/dev/ttyUSB0"; a
        module behind a serial device server as "socket://HOST:PORT" or "rfc2217://HOST:PORT") at
        `baud` with 8 data bits, one stop bit, no parity. `address` and `password` go into every
        packet; `timeout_ms` (default: the library's, 2000) bounds each exchange."""
        with _call_lock:
            cls._claim()
            if timeout_ms is not None:
                lib.SetTimeOutValue(_u16(timeout_ms, "timeout_ms"))
            if lib.ConfigCommParameterCom(os.fsencode(port), baud, 8, 0, 0, address, password) != 1:
                raise _link_error(f"cannot open serial port {port} at {baud} baud")
            return cls._opened(f"serial {port} at {baud} baud")

    @classmethod
    def usb(cls, address: int = 0, password: int = 0, timeout_ms: Optional[int] = None) -> "Module":
        """Searches for a module attached as a USB disk and opens it."""
        with _call_lock:
            cls._claim()
            if timeout_ms is not None:
                lib.SetTimeOutValue(_u16(timeout_ms, "timeout_ms"))
            if lib.ConfigCommParameterUDisk(address, password) != 1:
                raise _link_error("no module found on the USB disk link")
            return cls._opened("USB disk")

    @classmethod
    def _claim(cls) -> None:
        if cls._current is not None:
            raise RuntimeError(
                f"a module is already open ({cls._current.description}); close it first: "
                "the library drives one link at a time"
            )

    @classmethod
    def _opened(cls, description: str) -> "Module":
        module = cls(description)
        cls._current = module
        return module

    def close(self) -> None:
        """Closes the link (a second close does nothing)."""
        with _call_lock:
            if self.closed:
                return
            lib.CommClose()
            self.closed = True
            if Module._current is self:
                Module._current = None

    def __enter__(self) -> "Module":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<vorlix.Module {self.description}, {state}>"

    @property
    def timeout_ms(self) -> int:
        """Timeout of each exchange, in milliseconds."""
        return int(lib.GetTimeOutValue())

    @timeout_ms.setter
    def timeout_ms(self, value: int) -> None:
        lib.SetTimeOutValue(_u16(value, "timeout_ms"))

    # --- The common call ---

    def _run(self, name: str, *args: Any) -> None:
        """Runs a command export whose status output stands where _STATUS is."""
        status = c_uint16(0)
        call = [byref(status) if a is _STATUS else a for a in args]
        with _call_lock:
            if self.closed:
                raise RuntimeError("the module is closed")
            result = getattr(lib, name)(*call)
            if result != 1:
                raise _link_error(f"{name}: no reply from the module")
        if status.value != 0:
            raise ModuleError(status.value, name)

    # --- Configuration and identity ---

    def check(self) -> None:
        """Asks the module to answer on the link; raises when it does not or answers an error."""
        self._run("CmdCheckComValid", _STATUS)

    def info(self) -> ModuleInfo:
        """The module's version block, factory information and parameter table."""
        version, factory, table = _block(40), _block(40), _block(100)
        self._run("CmdGetSortfVersion", version, _STATUS)
        self._run("CmdGetFactoryInfo", factory, _STATUS)
        self._run("CmdReadParaTable", table, _STATUS)
        return ModuleInfo(bytes(version), bytes(factory), bytes(table))

    def random(self) -> int:
        """A random number from the module."""
        value = c_uint32(0)
        self._run("CmdGetRandom", byref(value), _STATUS)
        return value.value

    def read_notebook(self, page: int) -> bytes:
        """The 32 bytes of notebook page `page`."""
        data = _block(32)
        self._run("CmdReadNoteBook", _u8(page, "page"), data, _STATUS)
        return bytes(data)

    def write_notebook(self, page: int, data: bytes) -> None:
        """Writes a 32-byte notebook page."""
        if len(data) != 32:
            raise ValueError("a notebook page is 32 bytes")
        self._run("CmdWriteNoteBook", _u8(page, "page"), _block(32, data), _STATUS)

    def set_password(self, password: int) -> None:
        """Gives the module a new password; later packets carry it once the module agreed."""
        self._run("CmdSetPsw", password, _STATUS)

    def set_address(self, address: int) -> None:
        """Gives the module a new device address; later packets carry it once it agreed."""
        self._run("CmdSetDeviceAddress", address, _STATUS)

    # --- Capture, features, matching, search, enrollment ---

    def detect_finger(self) -> None:
        """Raises ModuleError unless the module reports a finger on its sensor."""
        self._run("CmdDetectFinger", _STATUS)

    def capture(self, size: tuple[int, int] = (256, 288)) -> Image:
        """Captures a fingerprint and fetches it as a grey image of size (width, height)."""
        width, height = size
        if width < 0 or height < 0 or width * height > FINGER_IMAGE_BUFFER:
            raise ValueError(f"a {width} x {height} image does not fit the image buffer")
        self._run("CmdGetRedressImage", 0, _STATUS)
        pixels = _block(width * height)
        with _call_lock:
            if lib.CmdUpLoadRedressImageHWToFile(None, pixels, width, height) != 1:
                raise _link_error("the image did not arrive")
        return Image(width, height, bytes(pixels)[: width * height], GREY)

    def extract(self, buffer: int = 1) -> None:
        """Makes the module extract the features of the last capture into feature buffer
        `buffer`."""
        self._run("CmdGenChar", buffer, _STATUS)

    def match(self) -> int:
        """Compares the templates of feature buffers 1 and 2; returns the module's score."""
        result = c_uint16(0)
        self._run("CmdMatchChar", byref(result), _STATUS)
        return result.value

    def search(self) -> SearchResult:
        """Captures the finger on the sensor and searches the template store for it."""
        first, second = c_uint16(0), c_uint16(0)
        self._run("CmdSearchFinger", byref(first), byref(second), _STATUS)
        return SearchResult(first.value, second.value)

    def search_buffer(self, buffer: int = 1) -> SearchResult:
        """Searches the template store with the template in feature buffer `buffer`."""
        first, second = c_uint16(0), c_uint16(0)
        self._run("CmdSearchChar", buffer, byref(first), byref(second), _STATUS)
        return SearchResult(first.value, second.value)

    def enroll(self, slot: int) -> None:
        """Runs the module's enrollment: the finger on the sensor is stored in slot `slot`."""
        self._run("CmdEnrollFinger", _u16(slot, "slot"), _STATUS)

    def store(self, slot: int) -> None:
        """Stores the template of feature buffer 1 in slot `slot`."""
        first, second = c_uint16(0), c_uint16(0)
        self._run("CmdStoreChar", _u16(slot, "slot"), byref(first), byref(second), _STATUS)

    def delete(self, slot: int) -> None:
        """Deletes the template in slot `slot`."""
        self._run("CmdDelChar", _u16(slot, "slot"), _STATUS)

    def empty(self) -> None:
        """Deletes every stored template."""
        self._run("CmdEmptyChar", _STATUS)

    # --- Templates ---

    def get_template(self, slot: int, algo: str = "x") -> bytes:
        """The template stored in `slot`, in the size of template algorithm `algo` (x, e, i, z)."""
        size = _template_size(algo)
        data = _block(size)
        self._run(f"CmdReadCharDirect_{algo}Alg", slot, data, _STATUS)
        return bytes(data)

    def put_template(self, slot: int, template: bytes, algo: Optional[str] = None) -> None:
        """Stores `template` in `slot` as it is (checked against algo's size when given)."""
        _check_template(template, algo)
        self._run("CmdStoreCharDirect", slot, _block(len(template), template), len(template), _STATUS)

    def get_buffer_template(self, buffer: int = 1, algo: str = "x") -> bytes:
        """The template in feature buffer `buffer`, in the size of template algorithm `algo`."""
        data = _block(_template_size(algo))
        self._run(f"CmdGetChar_{algo}Alg", buffer, data, _STATUS)
        return bytes(data)

    def put_buffer_template(self, buffer: int, template: bytes, algo: Optional[str] = None) -> None:
        """Loads `template` into feature buffer `buffer`."""
        _check_template(template, algo)
        status = c_uint16(0)
        with _call_lock:
            result = lib.CmdPutCharBySize(
                buffer, _block(len(template), template), len(template), byref(status)
            )
            if result in (3, 4):
                raise _link_error("CmdPutCharBySize: no reply from the module")
            if result != 1:
                raise MemoryError("the library could not stage the template")
        if status.value != 0:
            raise ModuleError(status.value, "CmdPutCharBySize")

    # --- Flash and firmware ---

    def read_flash(self, address: int, length: int) -> bytes:
        """length bytes of the module's flash from `address` (at most 10248 per call)."""
        if not 0 <= length <= MAX_REPLY_DATA:
            raise ValueError(f"at most {MAX_REPLY_DATA} bytes per flash read")
        data = _block(length)
        self._run("CmdGetFlashData", address, length, data, _STATUS)
        return bytes(data)[:length]

    def firmware_update(
        self,
        path: Union[str, os.PathLike],
        block_size: int = 4096,
        progress: Optional[ProgressCallback] = None,
        start: bytes = b"",
        check_crc32: bool = True,
    ) -> None:
        """Replaces the module's program with the firmware file at `path`.

        Opens the update with the `start` block, sends the file in blocks of `block_size` bytes
        (each with its offset in the file), closes the update and, with `check_crc32`, asks the
        module to check the CRC-32 of the whole image. `progress(sent, total)` is called after
        every block. Raises FirmwareError for a block the module did not confirm."""
        if not 0 < block_size <= MAX_FIRMWARE_BLOCK:
            raise ValueError(f"block_size must be 1 to {MAX_FIRMWARE_BLOCK}")
        if len(start) > 255:
            raise ValueError("the start block holds at most 255 bytes")
        with open(path, "rb") as file:
            image = file.read()
        total = len(image)
        self._run("CmdOtaStart", _block(len(start), start), len(start), _STATUS)
        for offset in range(0, total, block_size):
            chunk = image[offset : offset + block_size]
            status = c_uint16(0)
            with _call_lock:
                confirmed = lib.CmdOtaWriteFirmware(
                    offset, len(chunk), _block(len(chunk), chunk), byref(status)
                )
            if confirmed != 1:
                raise FirmwareError(offset, len(chunk))
            if progress is not None:
                progress(offset + len(chunk), total)
        self._run("CmdOtaEnd", _STATUS)
        if check_crc32:
            crc = lib.GetCRC32(0, _block(total, image), total)
            self._run("CmdCheckFlashCrc32", 0, total, crc, _STATUS)

    # --- Face module ---

    def face_info(self) -> bytes:
        """The face module's 80-byte system information block."""
        info = _block(80)
        self._run("CmdFcGetSystemInfos", info, _STATUS)
        return bytes(info)

    def face_capture(self, format: str = "grey", size: tuple[int, int] = (640, 480)) -> Image:
        """Takes a picture with the face module's camera: format "grey" (one byte per pixel) or
        "jpeg" (the module's JPEG stream)."""
        width, height = size
        if format == "grey":
            if width < 0 or height < 0 or width * height > FACE_IMAGE_BUFFER:
                raise ValueError(f"a {width} x {height} picture does not fit the image buffer")
            self._run("CmdFcGetImage", _STATUS)
            pixels = _block(width * height)
            with _call_lock:
                if lib.CmdFcUpLoadImageType(_FACE_GREY_NO_FILE, pixels, width, height) != 1:
                    raise _link_error("the picture did not arrive")
            return Image(width, height, bytes(pixels)[: width * height], GREY)
        if format == "jpeg":
            if width < 0 or height < 0 or 2 * width * height > FACE_IMAGE_BUFFER:
                raise ValueError(f"a {width} x {height} JPEG does not fit the image buffer")
            self._run("CmdFcGetJpegImage", 0, _STATUS)
            stream = _block(2 * width * height)
            with _call_lock:
                if lib.CmdFcUpLoadJpegImage(stream, width, height) != 1:
                    raise _link_error("the picture did not arrive")
            data = bytes(stream)
            end = data.rfind(b"\xff\xd9")  # the stream's end marker; the rest is unused room
            return Image(width, height, data[: end + 2] if end >= 0 else data, JPEG)
        raise ValueError(f"unknown picture format {format!r} (grey or jpeg)")

    def register(self, parameter: int = 0) -> tuple[int, int, int, int]:
        """Registers the face in front of the camera; returns the module's four result words."""
        values = [c_uint16(0) for _ in range(4)]
        self._run("CmdFcRegisterFace", _u16(parameter, "parameter"), *map(byref, values), _STATUS)
        return tuple(v.value for v in values)  # type: ignore[return-value]

    def recognise(self) -> tuple[int, int, int, int, int]:
        """Recognises the face in front of the camera; returns the module's five result words."""
        values = [c_uint16(0) for _ in range(5)]
        self._run("CmdFcRecognisedFace", *map(byref, values), _STATUS)
        return tuple(v.value for v in values)  # type: ignore[return-value]


def _u8(value: int, name: str) -> int:
    if not 0 <= value <= 0xFF:
        raise ValueError(f"{name} must be 0 to 255")
    return value


def _u16(value: int, name: str) -> int:
    if not 0 <= value <= 0xFFFF:
        raise ValueError(f"{name} must be 0 to 65535")
    return value


def _template_size(algo: str) -> int:
    if algo not in TEMPLATE_SIZES:
        raise ValueError(f"unknown template algorithm {algo!r} (one of x, e, i, z)")
    return TEMPLATE_SIZES[algo]


def _check_template(template: bytes, algo: Optional[str]) -> None:
    if algo is not None and len(template) != _template_size(algo):
        raise ValueError(f"an {algo} template is {TEMPLATE_SIZES[algo]} bytes, not {len(template)}")
    if not 0 < len(template) <= MAX_TEMPLATE:
        raise ValueError(f"a template is 1 to {MAX_TEMPLATE} bytes")
