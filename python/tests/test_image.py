"""Images: the files they are saved as, Pillow conversion."""
import pytest

from vorlix import Image


GREY_3x2 = Image(3, 2, bytes([0, 10, 20, 30, 40, 255]))
RGB_3x2 = Image(3, 2, bytes(range(18)), "RGB")


@pytest.mark.parametrize("image", [GREY_3x2, RGB_3x2], ids=["grey", "rgb"])
@pytest.mark.parametrize("name, format", [("p.bmp", "BMP"), ("p.png", "PNG")])
def test_save_writes_the_format_of_the_suffix(tmp_path, image, name, format):
    PIL = pytest.importorskip("PIL.Image")
    path = tmp_path / name
    image.save(path)
    with PIL.open(path) as read:
        # A width of 3 needs padded rows: other readers show such BMP files right too.
        assert (read.format, read.size, read.mode) == (format, (3, 2), image.mode)
        assert read.tobytes() == image.data  # rows back in top-first order


def test_save_without_a_known_suffix_and_repr(tmp_path):
    with pytest.raises(ValueError, match="suffix"):
        GREY_3x2.save(tmp_path / "picture")
    assert repr(GREY_3x2) == "<vorlix.Image L 3 x 2, 6 bytes>"
    assert GREY_3x2.pixel(2, 1) == 255 and RGB_3x2.pixel(1, 1) == (12, 13, 14)


def test_image_size_must_match_its_bytes():
    with pytest.raises(ValueError):
        Image(4, 4, b"\0" * 15)
    with pytest.raises(ValueError):
        Image(2, 2, b"\0" * 4, "RGB")
