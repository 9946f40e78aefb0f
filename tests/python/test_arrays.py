"""unwrap and detect take every accepted dtype and shape, through the buffer protocol or the
array interface; non-contiguous arrays are copied; what is not a grey or RGB picture of uint8 or
uint16 is refused; no reference to the caller's array stays behind."""

import gc
import sys
import weakref

import cv2
import numpy
import pytest
import tifffile
from PIL import Image

import anulex
from conftest import ring_picture

NOT_AN_IMAGE = ("image: give a C-contiguous or strided array of uint8 or uint16 samples, "
                "H x W (grey), H x W x 1 or H x W x 3 (RGB)")

ACCEPTED = [
    ("uint8 grey", numpy.uint8, 1, False),
    ("uint8 grey H x W x 1", numpy.uint8, 1, True),
    ("uint8 RGB", numpy.uint8, 3, False),
    ("uint16 grey", numpy.uint16, 1, False),
    ("uint16 grey H x W x 1", numpy.uint16, 1, True),
    ("uint16 RGB", numpy.uint16, 3, False),
]


@pytest.mark.parametrize("name,dtype,channels,keep_axis", ACCEPTED, ids=[a[0] for a in ACCEPTED])
@pytest.mark.parametrize("kwargs,args", [
    ({}, []),
    (dict(interpolate="bilinear", inner=20.5, outer=100), ["--interpolate", "bilinear",
                                                           "--inner", "20.5", "--outer", "100"]),
], ids=["nearest", "bilinear"])
def test_every_accepted_array_gives_the_cli_strip(cli, tmp_path, name, dtype, channels,
                                                   keep_axis, kwargs, args):
    picture = ring_picture(150, 170, channels, dtype)
    src = tmp_path / "src.tif"
    tifffile.imwrite(src, picture, photometric="rgb" if channels == 3 else "minisblack")
    result = cli("unwrap", src, tmp_path / "cli.png", *args)
    assert result.code == 0, result.messages
    given = picture[..., None] if keep_axis else picture
    strip = anulex.unwrap(given, **kwargs)
    # OpenCV reads 16-bit RGB PNGs as they are (in BGR order), which Pillow does not.
    expected = cv2.imread(str(tmp_path / "cli.png"), cv2.IMREAD_UNCHANGED)
    if expected.ndim == 3:
        expected = expected[..., ::-1]
    assert strip.dtype == dtype
    assert strip.ndim == (2 if channels == 1 else 3)
    assert numpy.array_equal(strip, expected)
    assert strip.flags.c_contiguous and strip.flags.writeable


def test_objects_with_the_buffer_protocol_or_the_array_interface():
    picture = ring_picture(120, 130, 1, numpy.uint8)
    expected = anulex.unwrap(picture)
    view = memoryview(bytearray(picture.tobytes())).cast("B", picture.shape)
    assert numpy.array_equal(anulex.unwrap(view), expected)
    assert numpy.array_equal(anulex.unwrap(Image.fromarray(picture)), expected)
    rgb = ring_picture(120, 130, 3, numpy.uint8)
    assert numpy.array_equal(anulex.unwrap(Image.fromarray(rgb)), anulex.unwrap(rgb))


@pytest.mark.parametrize("make", [
    lambda a: a[::2, ::3],
    lambda a: a[10:110, 20:140],
    lambda a: a.transpose(1, 0, 2),
    lambda a: numpy.asfortranarray(a),
    lambda a: a[::-1, :, ::-1],
    lambda a: numpy.lib.stride_tricks.as_strided(a, shape=(60, 60, 3),
                                                 strides=(a.strides[0] * 2, 3, 1)),
], ids=["steps", "crop", "transposed", "fortran", "reversed", "as_strided"])
def test_non_contiguous_arrays_are_copied(make):
    picture = ring_picture(200, 220, 3, numpy.uint8)
    before = picture.copy()
    given = make(picture)
    assert not given.flags.c_contiguous
    for kwargs in ({}, dict(interpolate="bicubic", centre=(50.5, 40.25))):
        assert numpy.array_equal(anulex.unwrap(given, **kwargs),
                                 anulex.unwrap(numpy.ascontiguousarray(given), **kwargs))
    assert numpy.array_equal(picture, before)
    outcomes = []
    for picture in (given, numpy.ascontiguousarray(given)):
        try:
            outcomes.append(anulex.detect(picture))
        except anulex.Error as e:
            outcomes.append(str(e))
    assert outcomes[0] == outcomes[1]


@pytest.mark.parametrize("make", [
    lambda: numpy.zeros((50, 60), numpy.float32),
    lambda: numpy.zeros((50, 60), numpy.int16),
    lambda: numpy.zeros((50, 60), numpy.int8),
    lambda: numpy.zeros((50, 60), numpy.uint32),
    lambda: numpy.zeros((50, 60), bool),
    lambda: numpy.zeros((50, 60), ">u2"),
    lambda: numpy.zeros((50, 60, 4), numpy.uint8),
    lambda: numpy.zeros((50, 60, 2), numpy.uint8),
    lambda: numpy.zeros(60, numpy.uint8),
    lambda: numpy.zeros((2, 50, 60, 3), numpy.uint8),
    lambda: [[1, 2], [3, 4]],
    lambda: "picture.tif",
    lambda: None,
], ids=["float32", "int16", "int8", "uint32", "bool", "big-endian", "RGBA", "grey-alpha", "1-D",
        "4-D", "list", "str", "None"])
def test_what_is_refused(make):
    given = make()
    with pytest.raises(anulex.Error) as refused:
        anulex.unwrap(given)
    assert str(refused.value) == NOT_AN_IMAGE


def test_an_empty_array_is_refused():
    for shape in [(0, 50), (50, 0, 3)]:
        with pytest.raises(anulex.Error) as refused:
            anulex.unwrap(numpy.zeros(shape, numpy.uint8))
        assert str(refused.value) == "image: give at least 1 x 1 pixels and at most 2147483647 a side"


def test_no_reference_to_the_callers_array_stays():
    for make in (lambda: ring_picture(100, 100, 3, numpy.uint8),
                 lambda: numpy.asfortranarray(ring_picture(100, 100, 3, numpy.uint8))):
        picture = make()
        count = sys.getrefcount(picture)
        strip = anulex.unwrap(picture, interpolate="bilinear")
        anulex.unwrap(picture)
        anulex.detect(picture)
        with pytest.raises(anulex.Error):
            anulex.unwrap(picture, size=(4, 1))
        assert sys.getrefcount(picture) == count
        gone = weakref.ref(picture)
        del picture
        gc.collect()
        assert gone() is None
        assert strip.base is not None and strip.sum() > 0


def test_results_own_their_pixels(samples):
    picture = anulex.read(samples["rgb"])
    strip = anulex.unwrap(picture)
    del picture
    gc.collect()
    strip[0, 0] = 7
    assert strip[0, 0].tolist() == [7, 7, 7]
    assert anulex.unwrap(numpy.zeros((60, 60), numpy.uint8), outside="transparent").shape == (384, 76, 2)
    assert anulex.unwrap(numpy.zeros((60, 60, 3), numpy.uint16), outside="transparent",
                         rotate=False).shape == (76, 384, 4)
