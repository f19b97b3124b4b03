"""Images received from a module."""
from __future__ import annotations

import io
import logging
import os
import struct
from dataclasses import dataclass, field
from typing import Any, Union

GREY = "L"
RGB = "RGB"
JPEG = "JPEG"
_BYTES_PER_PIXEL = {GREY: 1, RGB: 3}

log = logging.getLogger("vorlix")


@dataclass(frozen=True)
class Image:
    """A picture from a module: width x height pixels.

    mode "L": one grey byte per pixel (0 black to 255 white); mode "RGB": red, green, blue bytes
    per pixel; both top row first, rows of exactly width pixels. mode "JPEG": data is the JPEG
    stream the module sent, up to its end marker."""

    width: int
    height: int
    data: bytes = field(repr=False)
    mode: str = GREY

    def __post_init__(self) -> None:
        if self.mode not in (GREY, RGB, JPEG):
            raise ValueError(f"mode must be {GREY!r}, {RGB!r} or {JPEG!r}, not {self.mode!r}")
        if self.width < 0 or self.height < 0:
            raise ValueError(f"a {self.width} x {self.height} image has no size")
        per_pixel = _BYTES_PER_PIXEL.get(self.mode)
        if per_pixel and len(self.data) != self.width * self.height * per_pixel:
            raise ValueError(
                f"{len(self.data)} bytes do not make a {self.width} x {self.height} "
                f"{self.mode} image"
            )

    def __repr__(self) -> str:
        return f"<vorlix.Image {self.mode} {self.width} x {self.height}, {len(self.data)} bytes>"

    def pixel(self, x: int, y: int) -> Any:
        """The value at column x, row y (0, 0 is the top left): a grey level, or an (r, g, b)
        tuple."""
        if self.mode == JPEG:
            raise ValueError("pixels are read from grey and RGB images only")
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError((x, y))
        at = y * self.width + x
        if self.mode == GREY:
            return self.data[at]
        return tuple(self.data[3 * at : 3 * at + 3])

    def to_pil(self) -> Any:
        """The image as a Pillow image (needs Pillow)."""
        try:
            from PIL import Image as PILImage
        except ImportError as error:  # pragma: no cover - depends on the machine
            raise ImportError("Image.to_pil() needs Pillow (python3-pil)") from error
        if self.mode == JPEG:
            return PILImage.open(io.BytesIO(self.data))
        return PILImage.frombytes(self.mode, (self.width, self.height), self.data)

    def save(self, path: Union[str, os.PathLike]) -> None:
        """Writes the image in the format its file name's suffix names: .bmp (8-bit grey or 24-bit,
        any reader shows it), .jpg/.jpeg (a JPEG image as it came; others through Pillow), .png
        and any other suffix Pillow knows (through Pillow; without it a clear ImportError)."""
        path = os.fspath(path)
        suffix = os.path.splitext(path)[1].lower()
        if suffix == ".bmp" and self.mode != JPEG:
            content = bmp_file(self)
        elif suffix in (".jpg", ".jpeg") and self.mode == JPEG:
            content = self.data
        elif not suffix:
            raise ValueError(f"{path}: no suffix to name the file format (.bmp, .png, .jpg)")
        else:
            try:
                picture = self.to_pil()
            except ImportError as error:
                raise ImportError(
                    f"writing {suffix} files needs Pillow (python3-pil); .bmp works without it"
                ) from error
            buffer = io.BytesIO()
            picture.save(buffer, format=_pil_format(suffix))
            content = buffer.getvalue()
        with open(path, "wb") as file:
            file.write(content)
        log.info("wrote %s (%s %d x %d, %d bytes)", path, self.mode, self.width, self.height,
                 len(content))


def _pil_format(suffix: str) -> str:
    try:
        from PIL import Image as PILImage
    except ImportError as error:  # pragma: no cover - to_pil raised first
        raise ImportError("needs Pillow") from error
    PILImage.init()
    if suffix not in PILImage.EXTENSION:
        raise ValueError(f"no image format is known for the suffix {suffix!r}")
    return PILImage.EXTENSION[suffix]


def bmp_file(image: Image) -> bytes:
    """The image as a BMP file: 8-bit grey with its colour table, or 24-bit; rows padded to 4
    bytes, bottom row first."""
    per_pixel = _BYTES_PER_PIXEL[image.mode]
    row = image.width * per_pixel
    stride = (row + 3) & ~3
    table = b"".join(bytes((i, i, i, 0)) for i in range(256)) if image.mode == GREY else b""
    offset = 14 + 40 + len(table)
    size = offset + stride * image.height
    header = struct.pack("<2sIHHI", b"BM", size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, image.width, image.height, 1, per_pixel * 8, 0,
                       stride * image.height, 2835, 2835, 256 if table else 0, 0)
    padding = bytes(stride - row)
    rows = []
    for y in range(image.height - 1, -1, -1):
        line = image.data[y * row : (y + 1) * row]
        if image.mode == RGB:
            line = _swap_red_blue(line)
        rows.append(line + padding)
    return header + info + table + b"".join(rows)


def _swap_red_blue(line: bytes) -> bytes:
    swapped = bytearray(line)
    swapped[0::3], swapped[2::3] = line[2::3], line[0::3]
    return bytes(swapped)


def rgb_from_565(data: bytes, width: int, height: int) -> bytes:
    """RGB bytes, top row first, from RGB565 pixels (u16 little-endian) that arrive bottom row
    first."""
    out = bytearray(3 * width * height)
    row = 2 * width
    for y in range(height):
        source = data[(height - 1 - y) * row : (height - y) * row]
        at = 3 * width * y
        for (value,) in struct.iter_unpack("<H", source):
            red, green, blue = value >> 11, (value >> 5) & 0x3F, value & 0x1F
            out[at] = (red << 3) | (red >> 2)
            out[at + 1] = (green << 2) | (green >> 4)
            out[at + 2] = (blue << 3) | (blue >> 2)
            at += 3
    return bytes(out)


def rgb_from_bgr(data: bytes, width: int, height: int) -> bytes:
    """RGB bytes, top row first, from blue-green-red pixels that arrive bottom row first."""
    row = 3 * width
    rows = [_swap_red_blue(data[(height - 1 - y) * row : (height - y) * row]) for y in range(height)]
    return b"".join(rows)
