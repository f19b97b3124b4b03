"""A fingerprint or face module on one link, driven through the library."""
from __future__ import annotations

import ctypes
import errno
import logging
import os
import re
import sys
import threading
from ctypes import byref, c_uint8, c_uint16, c_uint32
from dataclasses import dataclass
from typing import Any, Callable, ClassVar, Iterator, Optional, Union

from ._errors import LINK_STATUS, DamagedReplyError, FirmwareError, LinkError, ModuleError
from ._image import GREY, JPEG, RGB, Image, rgb_from_565, rgb_from_bgr
from ._lib import lib

# The package reports what it does here (opening, closing, every command and its status).
log = logging.getLogger("vorlix")

# Template sizes per template algorithm.
TEMPLATE_SIZES: dict[str, int] = {"x": 810, "e": 256, "i": 2048, "z": 7704}
# Largest template the sized transfers carry into the module, and the largest reply data.
MAX_TEMPLATE = 65531
MAX_REPLY_DATA = 10248
# The library's image buffers; an upload must fit them.
FINGER_IMAGE_BUFFER = 171072
FACE_IMAGE_BUFFER = 614400
MAX_FIRMWARE_BLOCK = 65508
# Face picture sizes (their size codes are the index) and formats (code, bytes per pixel).
FACE_SIZES: tuple[tuple[int, int], ...] = ((640, 480), (320, 240), (160, 120), (80, 60))
FACE_FORMATS: dict[str, tuple[int, int]] = {"grey": (0, 1), "565": (1, 2), "888": (2, 3), "jpeg": (0, 2)}
# The same defaults as the vorlix command-line host.
DEFAULT_BAUD = 57600
DEFAULT_TIMEOUT_MS = 2000
# The serial link looks for a reply every 20 ms after the first 20: a shorter timeout never looks.
SHORTEST_TIMEOUT_MS = 40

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


def _usb_link_error(message: str) -> LinkError:
    return LinkError(lib.GetLastCommErr(), lib.GetLastCommSystemErr(), message)


def _serial_device(port: str) -> str:
    """The device the library opens for a port name."""
    if port.startswith("/"):
        return port
    match = re.fullmatch(r"(?i)com(\d+)", port)
    if not match:
        return port
    n = int(match.group(1))
    if sys.platform == "win32":
        return f"\\\\.\\COM{n}"
    for first, name in ((1, "ttyS"), (33, "ttyUSB"), (65, "ttyACM")):
        if first <= n < first + 32:
            return f"/dev/{name}{n - first}"
    return port


def _serial_open_reason(device: str) -> str:
    """Why a device does not open as a serial port, in the system's words."""
    if sys.platform == "win32":
        return "the port does not open"
    try:
        fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as error:
        reason = f"{error.strerror} (errno {error.errno})"
        if error.errno == errno.EACCES:
            reason += ("; serial ports belong to the group dialout: sudo usermod -aG dialout "
                       "$USER, then log in again")
        return reason
    try:
        return "it opens, but refuses these serial settings" if os.isatty(fd) else "it is not a serial port"
    finally:
        os.close(fd)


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


@dataclass(frozen=True)
class FaceRegistration:
    """What the face module answers to a registration: the user, its template count and where
    the face was (x, y of its box)."""

    user: int
    templates: int
    x: int
    y: int

    def __iter__(self) -> Iterator[int]:  # unpacks like the tuple it used to be
        return iter((self.user, self.templates, self.x, self.y))


@dataclass(frozen=True)
class FaceRecognition:
    """The user the face module recognised, its score, and the face box's x, y and width."""

    user: int
    score: int
    x: int
    y: int
    width: int

    def __iter__(self) -> Iterator[int]:
        return iter((self.user, self.score, self.x, self.y, self.width))


class Module:
    """One module reached over the serial link or the USB disk link.

    The library drives one link per process, so one Module is open at a time; use it as a context
    manager, or call close(). Every command raises ModuleError when the module answers with a
    non-zero status, LinkError when no answer came, and returns only what the module delivered."""

    _current: ClassVar[Optional["Module"]] = None

    def __init__(self, description: str, serial: bool = False) -> None:
        self.description = description
        self.closed = False
        self.serial_link = serial

    # --- Opening and closing ---

    @classmethod
    def serial(
        cls,
        port: Union[str, os.PathLike],
        baud: int = DEFAULT_BAUD,
        address: int = 0,
        password: int = 0,
        timeout_ms: Optional[int] = None,
    ) -> "Module":
        """Opens serial port `port` ("COM3"; on Linux also a device path like "/dev/ttyUSB0"; a
        module behind a serial device server as "socket://HOST:PORT" or "rfc2217://HOST:PORT") at
        `baud` (default 57600, as the vorlix host) with 8 data bits, one stop bit, no parity.
        `address` and `password` go into every packet; `timeout_ms` (default: the library's,
        2000; at least 40) bounds each exchange."""
        if not isinstance(port, (str, os.PathLike)):
            raise TypeError(f"port must be a port name or path, not {type(port).__name__}")
        port = os.fspath(port)
        if not port:
            raise ValueError("port must not be empty")
        _number(baud, "baud", 10, 0xFFFFFFFF)
        _number(address, "address", 0, 0xFFFFFFFF)
        _number(password, "password", 0, 0xFFFFFFFF)
        if timeout_ms is not None:
            _number(timeout_ms, "timeout_ms", SHORTEST_TIMEOUT_MS, 0xFFFF)
        with _call_lock:
            cls._claim()
            if timeout_ms is not None:
                lib.SetTimeOutValue(timeout_ms)
            if lib.ConfigCommParameterCom(os.fsencode(port), baud, 8, 0, 0, address, password) != 1:
                device = _serial_device(port)
                where = port if device == port else f"{port} ({device})"
                raise LinkError(0, 0, f"cannot open serial port {where} at {baud} baud: "
                                f"{_serial_open_reason(device)}", serial=True)
            log.info("opened serial port %s at %d baud", port, baud)
            return cls._opened(f"serial {port} at {baud} baud", serial=True)

    @classmethod
    def usb(cls, address: int = 0, password: int = 0, timeout_ms: Optional[int] = None) -> "Module":
        """Searches for a module attached as a USB disk and opens it."""
        _number(address, "address", 0, 0xFFFFFFFF)
        _number(password, "password", 0, 0xFFFFFFFF)
        if timeout_ms is not None:
            _number(timeout_ms, "timeout_ms", SHORTEST_TIMEOUT_MS, 0xFFFF)
        with _call_lock:
            cls._claim()
            if timeout_ms is not None:
                lib.SetTimeOutValue(timeout_ms)
            if lib.ConfigCommParameterUDisk(address, password) != 1:
                raise _usb_link_error("no module found on the USB disk link")
            log.info("opened the USB disk module")
            return cls._opened("USB disk")

    @classmethod
    def _claim(cls) -> None:
        if cls._current is not None:
            raise RuntimeError(
                f"a module is already open ({cls._current.description}); close it first: "
                "the library drives one link at a time"
            )

    @classmethod
    def _opened(cls, description: str, serial: bool = False) -> "Module":
        module = cls(description, serial)
        cls._current = module
        return module

    def close(self) -> None:
        """Closes the link (a second close does nothing)."""
        with _call_lock:
            if self.closed:
                return
            lib.CommClose()
            self.closed = True
            log.info("closed %s", self.description)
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
        lib.SetTimeOutValue(_number(value, "timeout_ms", SHORTEST_TIMEOUT_MS, 0xFFFF))

    # --- The common call ---

    def _link_error(self, message: str) -> LinkError:
        if self.serial_link:
            # The last link errors belong to the USB disk link: never show them for a serial one.
            return LinkError(0, 0, message + " (serial link: no reply, or one that failed its check)",
                             serial=True)
        return _usb_link_error(message)

    def _open_call(self, name: str, *args: Any) -> int:
        """Calls an export on the open module (under the call lock) and logs it."""
        with _call_lock:
            if self.closed:
                raise RuntimeError("the module is closed")
            result = getattr(lib, name)(*args)
        log.debug("%s -> %d", name, result)
        return int(result)

    def _run(self, name: str, *args: Any, kind: str = "fingerprint") -> None:
        """Runs a command export whose status output stands where _STATUS is."""
        status = c_uint16(0)
        call = [byref(status) if a is _STATUS else a for a in args]
        if self._open_call(name, *call) != 1:
            raise self._link_error(f"{name}: no reply from the module")
        if status.value != 0:
            log.debug("%s: status 0x%02X", name, status.value)
            if status.value in LINK_STATUS:
                raise DamagedReplyError(status.value, name, kind)
            raise ModuleError(status.value, name, kind)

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
        width, height = _size(size)
        if width * height > FINGER_IMAGE_BUFFER:
            raise ValueError(f"size: a {width} x {height} image does not fit the image buffer")
        self._run("CmdGetRedressImage", 0, _STATUS)
        pixels = _block(width * height)
        if self._open_call("CmdUpLoadRedressImageHWToFile", None, pixels, width, height) != 1:
            raise self._link_error("the image did not arrive")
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

    def template_index(self, first: int = 0, count: int = 3000) -> list[int]:
        """The store slots from `first` on (`count` of them) that hold a template."""
        _number(first, "first", 0, 0xFFFF)
        _number(count, "count", 1, min(0xFFFF, MAX_REPLY_DATA * 8))
        table = _block(MAX_REPLY_DATA)
        self._run("CmdGetMBIndex", table, first, count, _STATUS)
        bits = bytes(table)
        return [first + i for i in range(count) if bits[i // 8] >> (i % 8) & 1]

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
        self._run(f"CmdReadCharDirect_{algo}Alg", _number(slot, "slot", 0, 0xFFFFFFFF), data, _STATUS)
        return bytes(data)

    def put_template(self, slot: int, template: bytes, algo: Optional[str] = None) -> None:
        """Stores `template` in `slot` as it is (checked against algo's size when given)."""
        template = _check_template(template, algo)
        _number(slot, "slot", 0, 0xFFFFFFFF)
        self._run("CmdStoreCharDirect", slot, _block(len(template), template), len(template), _STATUS)

    def get_buffer_template(self, buffer: int = 1, algo: str = "x") -> bytes:
        """The template in feature buffer `buffer`, in the size of template algorithm `algo`."""
        data = _block(_template_size(algo))
        self._run(f"CmdGetChar_{algo}Alg", _number(buffer, "buffer", 0, 0xFF), data, _STATUS)
        return bytes(data)

    def put_buffer_template(self, buffer: int, template: bytes, algo: Optional[str] = None) -> None:
        """Loads `template` into feature buffer `buffer`."""
        template = _check_template(template, algo)
        _number(buffer, "buffer", 0, 0xFF)
        status = c_uint16(0)
        result = self._open_call(
            "CmdPutCharBySize", buffer, _block(len(template), template), len(template), byref(status)
        )
        if result in (3, 4):
            raise self._link_error("CmdPutCharBySize: no reply from the module")
        if result != 1:
            raise MemoryError("the library could not stage the template")
        if status.value in LINK_STATUS:
            raise DamagedReplyError(status.value, "CmdPutCharBySize")
        if status.value != 0:
            raise ModuleError(status.value, "CmdPutCharBySize")

    # --- Flash and firmware ---

    def read_flash(self, address: int, length: int) -> bytes:
        """length bytes of the module's flash from `address` (at most 10248 per call)."""
        _number(address, "address", 0, 0xFFFFFFFF)
        _number(length, "length", 0, MAX_REPLY_DATA)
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
        if not isinstance(path, (str, os.PathLike)):
            raise TypeError(f"path must be a file path, not {type(path).__name__}")
        _number(block_size, "block_size", 1, MAX_FIRMWARE_BLOCK)
        start = _bytes(start, "start")
        if len(start) > 255:
            raise ValueError("start: the start block holds at most 255 bytes")
        if os.path.isdir(path):
            raise ValueError(f"path: {os.fspath(path)} is a folder, not a firmware file")
        with open(path, "rb") as file:
            image = file.read()
        total = len(image)
        if total == 0:
            raise ValueError(f"path: the firmware file {os.fspath(path)} is empty")
        if total > 0xFFFFFFFF:
            raise ValueError(f"path: the firmware file {os.fspath(path)} is larger than 4 GiB")
        log.info("firmware update: %d bytes in blocks of %d", total, block_size)
        self._run("CmdOtaStart", _block(len(start), start), len(start), _STATUS)
        for offset in range(0, total, block_size):
            chunk = image[offset : offset + block_size]
            status = c_uint16(0)
            confirmed = self._open_call(
                "CmdOtaWriteFirmware", offset, len(chunk), _block(len(chunk), chunk), byref(status)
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
        self._run("CmdFcGetSystemInfos", info, _STATUS, kind="face")
        return bytes(info)

    def face_capture(self, format: str = "grey", size: tuple[int, int] = (320, 240)) -> Image:
        """Takes a picture with the face module's camera in `format` "grey", "565", "888" (both
        returned as RGB images) or "jpeg" (the module's JPEG stream up to its end marker), at
        `size` 640 x 480, 320 x 240 (the default, as the vorlix host), 160 x 120 or 80 x 60."""
        if not isinstance(format, str):
            raise TypeError(f"format must be a str, not {type(format).__name__}")
        if format not in FACE_FORMATS:
            raise ValueError(f"format: unknown picture format {format!r} (grey, 565, 888 or jpeg)")
        width, height = _size(size)
        if (width, height) not in FACE_SIZES:
            raise ValueError(f"size: {width} x {height} is not one of the camera's sizes "
                             + ", ".join(f"{w} x {h}" for w, h in FACE_SIZES))
        code, per_pixel = FACE_FORMATS[format]
        self._run("CmdFcSetImageSize", FACE_SIZES.index((width, height)) | code << 4, _STATUS,
                  kind="face")
        if format == "jpeg":
            self._run("CmdFcGetJpegImage", 0, _STATUS, kind="face")
        else:
            self._run("CmdFcGetImage", _STATUS, kind="face")
        block = _block(per_pixel * width * height)
        upload = {"grey": "CmdFcUpLoadImage", "565": "CmdFcUpLoadImageBmp565",
                  "888": "CmdFcUpLoadImageBmp888", "jpeg": "CmdFcUpLoadJpegImage"}[format]
        if self._open_call(upload, block, width, height) != 1:
            raise self._link_error("the picture did not arrive")
        data = bytes(block)
        if format == "grey":
            return Image(width, height, data, GREY)
        if format == "565":
            return Image(width, height, rgb_from_565(data, width, height), RGB)
        if format == "888":
            return Image(width, height, rgb_from_bgr(data, width, height), RGB)
        # The module pads behind the stream; the last end marker closes it.
        end = data.rfind(b"\xff\xd9")
        if not data.startswith(b"\xff\xd8") or end < 0:
            raise self._link_error("the JPEG stream has no start or no end marker")
        return Image(width, height, data[: end + 2], JPEG)

    def face_template_index(self, kind: int = 0) -> list[int]:
        """The face store addresses that hold a template of `kind` (0 or 1)."""
        _number(kind, "kind", 0, 1)
        index = _block(1024)
        length = c_uint32(1024)
        self._run("CmdFcReadCharIndex", kind, byref(length), index, _STATUS, kind="face")
        bits = bytes(index)[: length.value]
        return [i for i in range(8 * len(bits)) if bits[i // 8] >> (i % 8) & 1]

    def register(self, user: int = 0) -> FaceRegistration:
        """Registers the face in front of the camera under `user`."""
        values = [c_uint16(0) for _ in range(4)]
        self._run("CmdFcRegisterFace", _number(user, "user", 0, 0xFFFF), *map(byref, values),
                  _STATUS, kind="face")
        return FaceRegistration(*(v.value for v in values))

    def recognise(self) -> FaceRecognition:
        """Recognises the face in front of the camera."""
        values = [c_uint16(0) for _ in range(5)]
        self._run("CmdFcRecognisedFace", *map(byref, values), _STATUS, kind="face")
        return FaceRecognition(*(v.value for v in values))


def _number(value: Any, name: str, lowest: int, highest: int) -> int:
    """value as an int within lowest..highest: TypeError for another type, ValueError outside."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not lowest <= value <= highest:
        raise ValueError(f"{name} must be {lowest} to {highest}, not {value}")
    return value


def _bytes(value: Any, name: str) -> bytes:
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{name} must be bytes, not {type(value).__name__}")
    return bytes(value)


def _size(size: Any) -> tuple[int, int]:
    if not isinstance(size, (tuple, list)) or len(size) != 2:
        raise TypeError("size must be a (width, height) pair")
    return _number(size[0], "size width", 1, 0xFFFF), _number(size[1], "size height", 1, 0xFFFF)


def _u8(value: int, name: str) -> int:
    return _number(value, name, 0, 0xFF)


def _u16(value: int, name: str) -> int:
    return _number(value, name, 0, 0xFFFF)


def _template_size(algo: str) -> int:
    if not isinstance(algo, str):
        raise TypeError(f"algo must be a str, not {type(algo).__name__}")
    if algo not in TEMPLATE_SIZES:
        raise ValueError(f"unknown template algorithm {algo!r} (one of x, e, i, z)")
    return TEMPLATE_SIZES[algo]


def _check_template(template: Any, algo: Optional[str]) -> bytes:
    template = _bytes(template, "template")
    if algo is not None and len(template) != _template_size(algo):
        raise ValueError(f"template: an {algo} template is {TEMPLATE_SIZES[algo]} bytes, not {len(template)}")
    if not 0 < len(template) <= MAX_TEMPLATE:
        raise ValueError(f"template: a template is 1 to {MAX_TEMPLATE} bytes")
    return template
