"""A PNG the host wrote shows the same pixels as the BMP beside it (read with Pillow)."""
import sys

from PIL import Image

png_path, bmp_path = sys.argv[1:3]
with Image.open(png_path) as png, Image.open(bmp_path) as bmp:
    png.load()
    if png.format != "PNG" or png.mode != "L":
        sys.exit(f"{png_path}: {png.format} {png.mode}, expected a grey PNG")
    if png.size != bmp.size:
        sys.exit(f"sizes differ: PNG {png.size}, BMP {bmp.size}")
    if list(png.getdata()) != list(bmp.convert("L").getdata()):
        sys.exit("the PNG's pixels differ from the BMP's")
print(f"{png_path}: {png.size[0]} x {png.size[1]}, same pixels as the BMP")
