"""Images received from a module."""
from __future__ import annotations

import ctypes
import io
import os
from dataclasses import dataclass
from typing import Any, Union

from ._lib import lib

GREY = "L"
JPEG = "JPEG"


@dataclass(frozen=True)
class Image:
    """A picture from a module: width x height pixels.

    mode "L": one grey byte per pixel (0 black to 255 white), top row first, rows of exactly
    width bytes. mode "JPEG": data is the JPEG stream the module sent."""

    width: int
    height: int
    data: bytes
    mode: str = GREY

    def __post_init__(self) -> None:
        if self.mode == GREY and len(self.data) != self.width * self.height:
            raise ValueError(
                f"{len(self.data)} bytes do not make a {self.width} x {self.height} grey image"
            )

    def pixel(self, x: int, y: int) -> int:
        """The grey value at column x, row y (0, 0 is the top left)."""
        if self.mode != GREY:
            raise ValueError("pixels are read from grey images only")
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError((x, y))
        return self.data[y * self.width + x]

    def to_pil(self) -> Any:
        """The image as a Pillow image (needs Pillow)."""
        try:
            from PIL import Image as PILImage
        except ImportError as error:  # pragma: no cover - depends on the machine
            raise ImportError("Image.to_pil() needs Pillow (python3-pil)") from error
        if self.mode == JPEG:
            return PILImage.open(io.BytesIO(self.data))
        return PILImage.frombytes("L", (self.width, self.height), self.data)

    def save(self, path: Union[str, os.PathLike]) -> None:
        """Writes the image: a grey image as the library's 8-bit grey BMP file (rows are not padded,
        so other readers show it right only when the width is a multiple of 4), a JPEG as is."""
        path = os.fspath(path)
        if self.mode == JPEG:
            with open(path, "wb") as file:
                file.write(self.data)
            return
        pixels = (ctypes.c_uint8 * max(1, len(self.data))).from_buffer_copy(self.data or b"\0")
        if lib.CreatBmp(os.fsencode(path), pixels, self.width, self.height) != 1:
            raise OSError(f"cannot write {path}")
