"""Images: the grey BMP file the library writes, Pillow conversion."""
import pytest

from vorlix import Image


def test_save_writes_the_library_grey_bmp_and_pillow_reads_it(tmp_path):
    PIL = pytest.importorskip("PIL.Image")
    image = Image(4, 2, bytes([0, 10, 20, 30, 40, 50, 60, 255]))
    path = tmp_path / "finger.bmp"
    image.save(path)
    assert path.stat().st_size == 1078 + 8
    with PIL.open(path) as read:
        assert read.size == (4, 2)
        assert read.convert("L").tobytes() == image.data  # rows back in top-first order
    assert image.to_pil().tobytes() == image.data
    assert image.pixel(3, 1) == 255


def test_image_size_must_match_its_bytes():
    with pytest.raises(ValueError):
        Image(4, 4, b"\0" * 15)
