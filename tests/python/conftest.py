"""Shared fixtures of the module's tests: anulex-cli of the same build, the samples, a folder of
files written by independent programs, and a runner that gives the CLI's messages without its
prefix."""

import os
import pathlib
import shutil
import subprocess

import numpy
import pytest

import anulex

SOURCE_DIR = pathlib.Path(os.environ.get("ANULEX_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
SAMPLES = SOURCE_DIR / "samples"
PREFIX = "anulex-cli: "


class CliResult:
    def __init__(self, completed):
        self.code = completed.returncode
        self.stdout = completed.stdout.decode()
        lines = completed.stderr.decode().splitlines()
        # Every message line, without the prefix that the CLI puts before it when it prints.
        self.messages = [line[len(PREFIX):] for line in lines if line.startswith(PREFIX)]

    @property
    def warnings(self):
        return [m for m in self.messages if m.startswith("warning: ")]

    @property
    def error(self):
        return self.messages[-1] if self.code != 0 else None


@pytest.fixture(scope="session")
def cli():
    program = os.environ.get("ANULEX_CLI")
    if not program:
        pytest.skip("ANULEX_CLI names no anulex-cli (run the suite through ctest)")

    def run(*args):
        return CliResult(
            subprocess.run([program, "-q", *map(str, args)], capture_output=True, check=False)
        )

    return run


@pytest.fixture(scope="session")
def samples():
    return {"rgb": SAMPLES / "ring-rgb.tif", "grey": SAMPLES / "ring-grey.tif"}


def ring_picture(height, width, channels, dtype, seed=1):
    """A bright ring on a noisy dark ground, off centre, so that its detection and its strip
    depend on every option."""
    rng = numpy.random.default_rng(seed)
    top = numpy.iinfo(dtype).max
    y, x = numpy.mgrid[1 : height + 1, 1 : width + 1]
    r = numpy.hypot(x - width * 0.52, y - height * 0.47)
    ring = (r > min(height, width) * 0.2) & (r < min(height, width) * 0.42)
    base = rng.integers(0, top // 8, size=(height, width, channels), dtype=numpy.int64)
    shade = ((x * 7 + y * 3) % top)[..., None] * numpy.arange(1, channels + 1)[None, None, :]
    picture = numpy.where(ring[..., None], top // 2 + (shade % (top // 2)), base)
    picture = picture.astype(dtype)
    return picture[..., 0] if channels == 1 else picture


@pytest.fixture(scope="session")
def pictures(tmp_path_factory):
    """Image files written by programs other than ours, with the pixels that each holds."""
    folder = tmp_path_factory.mktemp("pictures")
    files = {}
    from PIL import Image

    rgb8 = ring_picture(240, 300, 3, numpy.uint8)
    grey8 = ring_picture(260, 230, 1, numpy.uint8, seed=2)
    grey16 = ring_picture(200, 210, 1, numpy.uint16, seed=3)
    rgb16 = ring_picture(190, 220, 3, numpy.uint16, seed=4)

    Image.fromarray(rgb8).save(folder / "pil-rgb.png")
    files["pil-rgb.png"] = rgb8
    Image.fromarray(grey8).save(folder / "pil-grey.tif")
    files["pil-grey.tif"] = grey8
    Image.fromarray(rgb8).save(folder / "pil-rgb-lzw.tif", compression="tiff_lzw")
    files["pil-rgb-lzw.tif"] = rgb8
    Image.fromarray(grey16).save(folder / "pil-grey16.png")
    files["pil-grey16.png"] = grey16
    try:
        import tifffile

        tifffile.imwrite(folder / "tifffile-rgb16.tif", rgb16, photometric="rgb")
        files["tifffile-rgb16.tif"] = rgb16
        tifffile.imwrite(folder / "tifffile-grey-tiled.tif", grey8, tile=(64, 64))
        files["tifffile-grey-tiled.tif"] = grey8
        tifffile.imwrite(folder / "tifffile-pages.tif", numpy.stack([grey8, 255 - grey8]))
        files["tifffile-pages.tif"] = grey8
    except ImportError:
        pass
    try:
        import cv2

        cv2.imwrite(str(folder / "opencv-rgb.png"), rgb8[..., ::-1])
        files["opencv-rgb.png"] = rgb8
        cv2.imwrite(str(folder / "opencv-rgb16.tif"), rgb16[..., ::-1])
        files["opencv-rgb16.tif"] = rgb16
    except ImportError:
        pass
    convert = shutil.which("convert", path="/usr/bin")
    if convert:
        Image.fromarray(rgb8).save(folder / "for-magick.png")
        subprocess.run(
            [convert, str(folder / "for-magick.png"), "-compress", "None",
             "-define", "tiff:rows-per-strip=8", str(folder / "magick-rgb.tif")],
            check=True,
        )
        files["magick-rgb.tif"] = rgb8
        subprocess.run(
            [convert, str(folder / "for-magick.png"), "-colorspace", "Gray", "-depth", "16",
             str(folder / "magick-grey16.tif")],
            check=True,
        )
        files["magick-grey16.tif"] = None  # its grey is ImageMagick's own mix of the channels
    return folder, files
