"""Opens the face picture files with Pillow, an independent BMP and JPEG reader, and compares
their pixels with the scene the simulated camera saw."""
import pathlib
import subprocess
import sys

from PIL import Image

W, H = 160, 120


def scene(folder):
    data = (folder / "scene.rgb").read_bytes()
    assert len(data) == W * H * 3, len(data)
    return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


def pixels(path, mode):
    with Image.open(path) as image:
        assert image.size == (W, H), (path, image.size)
        return list(image.convert(mode).getdata()), image.format


def main():
    writer, folder = sys.argv[1], pathlib.Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run([writer, str(folder)], check=True)
    expected = scene(folder)
    failures = []

    got, fmt = pixels(folder / "888" / "FaceID.bmp", "RGB")
    if fmt != "BMP" or got != expected:
        failures.append("24-bit BMP differs from the scene")

    got, _ = pixels(folder / "565" / "FaceID.bmp", "RGB")
    quantised = [(r >> 3, g >> 2, b >> 3) for r, g, b in expected]
    if [(r >> 3, g >> 2, b >> 3) for r, g, b in got] != quantised:
        failures.append("16-bit RGB565 BMP differs from the scene in its 5-6-5 bits")

    got, _ = pixels(folder / "grey" / "FaceID.bmp", "L")
    grey = [(77 * r + 150 * g + 29 * b) >> 8 for r, g, b in expected]
    if got != grey:
        failures.append("8-bit grey BMP differs from the scene's luminance")

    got, fmt = pixels(folder / "jpeg" / "FaceID_JPEG.jpg", "RGB")
    error = sum(abs(a - b) for p, q in zip(got, expected) for a, b in zip(p, q)) / (W * H * 3)
    if fmt != "JPEG" or error > 4.0:
        failures.append(f"JPEG differs from the scene: mean error {error:.2f}")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
