"""An independent reader for the library's grey BMP files: Pillow must see the same pixels."""
import sys

from PIL import Image

bmp, raw, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with Image.open(bmp) as picture:
    picture.load()
    assert picture.size == (width, height), picture.size
    grey = picture.convert("L")
    expected = open(raw, "rb").read()
    actual = grey.tobytes()
    assert actual == expected, "pixels differ"
print("pillow agrees:", picture.mode, picture.size)
