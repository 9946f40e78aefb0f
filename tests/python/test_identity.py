"""unwrap_file is anulex-cli unwrap byte for byte, with the same warnings; unwrap of read() gives
the CLI's strip pixels; where, rewrap, detect and report say what the CLI's commands say."""

import json
import warnings

import numpy
import pytest
import tifffile
from PIL import Image

import anulex

# The best-strip options, each case a keyword set and the CLI's arguments for the same job;
# together they take every option, in several combinations.
CASES = [
    ("defaults", {}, []),
    ("classic ring", dict(centre=(150, 162), inner=30, outer=120),
     ["--centre", "150,162", "--inner", "30", "--outer", "120"]),
    ("size unrounded unrotated", dict(size=(50, 200), round=False, rotate=False),
     ["--height", "50", "--width", "200", "--no-round", "--no-rotate"]),
    ("decimal ring", dict(centre=(150.5, 160.25), inner=30.5, outer=140.75),
     ["--centre", "150.5,160.25", "--inner", "30.5", "--outer", "140.75"]),
    ("whole floats stay classic", dict(centre=(150.0, 160.0), inner=40.0),
     ["--centre", "150.0,160.0", "--inner", "40.0"]),
    ("bilinear", dict(interpolate="bilinear"), ["--interpolate", "bilinear"]),
    ("bicubic antialias", dict(interpolate="bicubic", antialias=True, size=(40, 96)),
     ["--interpolate", "bicubic", "--antialias", "--height", "40", "--width", "96"]),
    ("bspline start clockwise", dict(interpolate="bspline", start_angle=45.0, clockwise=True),
     ["--interpolate", "bspline", "--start-angle", "45", "--clockwise"]),
    ("nearest start arc", dict(start_angle=-30.5, arc=90.0, size=(60, 192)),
     ["--start-angle", "-30.5", "--arc", "90", "--height", "60", "--width", "192"]),
    ("arc edge unrotated", dict(arc=180, outside="edge", rotate=False, outer=200),
     ["--arc", "180", "--outside", "edge", "--no-rotate", "--outer", "200"]),
    ("antialias transparent", dict(antialias=True, outside="transparent", outer=230.5),
     ["--antialias", "--outside", "transparent", "--outer", "230.5"]),
    ("bilinear clockwise antialias arc", dict(interpolate="bilinear", clockwise=True,
                                             antialias=True, arc=270.5, start_angle=10),
     ["--interpolate", "bilinear", "--clockwise", "--antialias", "--arc", "270.5",
      "--start-angle", "10"]),
    ("clamped", dict(centre=(-5, 100000), inner=1, outer=10**12, size=(5000, 10000)),
     ["--centre=-5,100000", "--inner", "1", "--outer", str(10**12), "--height", "5000",
      "--width", "10000"]),
    ("clamped, the width rounds to 0", dict(inner=1, size=(3, 1)),
     ["--inner", "1", "--height", "3", "--width", "1"]),
    ("clamped decimals", dict(inner=2.5, outer=1e9, interpolate="bilinear"),
     ["--inner", "2.5", "--outer", "1e9", "--interpolate", "bilinear"]),
]

SOURCES = ["rgb", "grey"]


def source_path(samples, pictures, name):
    if name in samples:
        return samples[name]
    return pictures[0] / name


def run_both(cli, tmp_path, src, suffix, kwargs, args):
    cli_out = tmp_path / ("cli" + suffix)
    py_out = tmp_path / ("py" + suffix)
    result = cli("unwrap", src, cli_out, *args)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            returned = anulex.unwrap_file(src, py_out, **kwargs)
            error = None
        except anulex.Error as e:
            returned, error = None, str(e)
    said = [str(w.message) for w in caught if issubclass(w.category, anulex.Warning)]
    return result, cli_out, py_out, returned, error, said


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("name,kwargs,args", CASES, ids=[c[0] for c in CASES])
def test_unwrap_file_is_the_cli_save(cli, samples, pictures, tmp_path, source, name, kwargs,
                                     args):
    src = source_path(samples, pictures, source)
    suffix = ".png" if kwargs.get("outside") == "transparent" else ".tif"
    result, cli_out, py_out, returned, error, said = run_both(
        cli, tmp_path, src, suffix, kwargs, args)
    assert said == result.warnings
    assert error == result.error
    if result.code == 0:
        assert returned == str(py_out)
        assert py_out.read_bytes() == cli_out.read_bytes()
    else:
        assert not py_out.exists()


@pytest.mark.parametrize("name,kwargs,args", CASES, ids=[c[0] for c in CASES])
def test_unwrap_of_read_is_the_cli_strip(cli, samples, tmp_path, name, kwargs, args):
    src = samples["rgb"]
    out = tmp_path / "cli.png"
    result = cli("unwrap", src, out, *args)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            strip = anulex.unwrap(anulex.read(src), **kwargs)
        except anulex.Error as e:
            assert str(e) == result.error
            return
    assert [str(w.message) for w in caught] == result.warnings
    assert result.code == 0, result.messages
    expected = numpy.asarray(Image.open(out))
    assert strip.dtype == expected.dtype
    assert strip.shape == expected.shape
    assert numpy.array_equal(strip, expected)


INDEPENDENT = ["pil-rgb.png", "pil-grey.tif", "pil-rgb-lzw.tif", "pil-grey16.png",
               "tifffile-rgb16.tif", "tifffile-grey-tiled.tif", "opencv-rgb.png",
               "opencv-rgb16.tif", "magick-rgb.tif", "magick-grey16.tif"]


@pytest.mark.parametrize("file", INDEPENDENT)
@pytest.mark.parametrize("case", [0, 3, 7, 10], ids=lambda i: CASES[i][0])
def test_files_of_other_programs(cli, pictures, tmp_path, file, case):
    folder, files = pictures
    if file not in files:
        pytest.skip(f"{file}: its writer is not installed")
    _, kwargs, args = CASES[case]
    src = folder / file
    result, cli_out, py_out, returned, error, said = run_both(
        cli, tmp_path, src, ".tif", kwargs, args)
    assert result.code == 0, result.messages
    assert py_out.read_bytes() == cli_out.read_bytes()
    assert said == result.warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        strip = anulex.unwrap(anulex.read(src), **kwargs)
    assert [str(w.message) for w in caught] == result.warnings
    assert numpy.array_equal(strip, tifffile.imread(cli_out))


@pytest.mark.parametrize("kwargs,args", [
    (dict(compress="lzw"), ["--compress", "lzw"]),
    (dict(compress="deflate", interpolate="bilinear"),
     ["--compress", "deflate", "--interpolate", "bilinear"]),
    (dict(compress="none"), ["--compress", "none"]),
    (dict(classic=True, inner=20, size=(100, 500)),
     ["--classic", "--inner", "20", "--height", "100", "--width", "500"]),
    (dict(auto=True), ["--auto"]),
    (dict(auto=True, inner=70.5), ["--auto", "--inner", "70.5"]),
    (dict(jobs=1), []),
    (dict(jobs=3, interpolate="bicubic"), ["--interpolate", "bicubic"]),
])
def test_file_options(cli, samples, tmp_path, kwargs, args):
    result, cli_out, py_out, returned, error, said = run_both(
        cli, tmp_path, samples["rgb"], ".tif", kwargs, args)
    assert result.code == 0, result.messages
    assert py_out.read_bytes() == cli_out.read_bytes()
    assert said == result.warnings


def test_ring_file_and_page(cli, pictures, tmp_path):
    folder, files = pictures
    if "tifffile-pages.tif" not in files:
        pytest.skip("tifffile is not installed")
    ring = tmp_path / "ring.json"
    ring.write_text(json.dumps({"centre": [0.45, 0.55], "inner": 0.1, "outer": 0.95}))
    src = folder / "tifffile-pages.tif"
    for kwargs, args in [
        (dict(ring=ring), ["--ring", ring]),
        (dict(ring=str(ring), page=1, outer=90), ["--ring", ring, "--page", "2", "--outer", "90"]),
        (dict(page=1, interpolate="bilinear"), ["--page", "2", "--interpolate", "bilinear"]),
    ]:
        result, cli_out, py_out, returned, error, said = run_both(
            cli, tmp_path, src, ".tif", kwargs, args)
        assert result.code == 0, result.messages
        assert py_out.read_bytes() == cli_out.read_bytes(), kwargs
        assert said == result.warnings
    page = anulex.read(src, page=1)
    assert numpy.array_equal(page, 255 - files["tifffile-pages.tif"])


def test_read_gives_the_written_pixels(pictures):
    folder, files = pictures
    for file, pixels in files.items():
        if pixels is None:
            continue
        got = anulex.read(folder / file)
        assert got.dtype == pixels.dtype, file
        assert numpy.array_equal(got, pixels), file
        assert got.flags.c_contiguous and got.flags.owndata is False and got.base is not None


def test_read_classic(samples, pictures):
    picture = anulex.read(samples["rgb"], classic=True)
    assert numpy.array_equal(picture, anulex.read(samples["rgb"]))
    assert picture.shape == (320, 320, 3)
    assert anulex.read(samples["grey"]).shape == (320, 320)


def test_where_says_what_the_cli_says(cli, samples, tmp_path):
    strip = tmp_path / "strip.tif"
    anulex.unwrap_file(samples["rgb"], strip, inner=40.5, start_angle=20)
    for kwargs, args in [
        (dict(to_strip=(200, 100.5), strip=strip), ["--to-strip", "200,100.5", "--from", strip]),
        (dict(to_source=(12.25, 30), strip=strip), ["--to-source", "12.25,30", "--from", strip]),
        (dict(to_strip=(10, 20), source_size=(300, 400), centre=(180, 140), inner=20, outer=90,
              size=(30, 100), round=False, clockwise=True, arc=200),
         ["--to-strip", "10,20", "--size", "400x300", "--centre", "180,140", "--inner", "20",
          "--outer", "90", "--height", "30", "--width", "100", "--no-round", "--clockwise",
          "--arc", "200"]),
    ]:
        result = cli("where", *args)
        assert result.code == 0, result.messages
        kind, numbers = result.stdout.strip().split(": ")
        expected = tuple(float(n) for n in numbers.split(","))
        assert anulex.where(**kwargs) == expected
        assert kind == ("strip" if "to_strip" in kwargs else "source")


def test_rewrap_is_the_cli_rewrap(cli, samples, tmp_path):
    strip = tmp_path / "strip.png"
    anulex.unwrap_file(samples["rgb"], strip, interpolate="bilinear", outer=150.5)
    for kwargs, args in [
        ({}, []),
        (dict(interpolate="bicubic", antialias=True), ["--interpolate", "bicubic", "--antialias"]),
        (dict(source_size=(200, 250), outside="transparent", inner=12),
         ["--size", "250x200", "--outside", "transparent", "--inner", "12"]),
    ]:
        result = cli("rewrap", strip, tmp_path / "cli.png", *args)
        assert result.code == 0, result.messages
        assert anulex.rewrap(strip, tmp_path / "py.png", **kwargs) == str(tmp_path / "py.png")
        assert (tmp_path / "py.png").read_bytes() == (tmp_path / "cli.png").read_bytes()


def test_detect_says_what_the_cli_says(cli, samples, pictures):
    folder, files = pictures
    for path in [samples["rgb"], samples["grey"], folder / "pil-rgb.png"]:
        result = cli("detect", path)
        assert result.code == 0, result.messages
        fields = dict(line.split(": ") for line in result.stdout.splitlines())
        ring = anulex.detect(path)
        assert fields["centre"] == f"{ring.centre[0]:.3f},{ring.centre[1]:.3f}"
        for key in ("inner", "outer", "residual", "confidence"):
            assert fields[key] == f"{getattr(ring, key):.3f}"
        assert anulex.detect(anulex.read(path)) == ring


def test_report_lines(cli, samples, pictures):
    for path in [samples["rgb"], samples["grey"]]:
        result = cli("report", path)
        assert result.code == 0
        assert anulex.report(path, classic=True) == result.stdout.splitlines()
        assert anulex.report(path) == result.stdout.splitlines()
    png = pictures[0] / "pil-rgb.png"
    result = cli("report", png)
    with pytest.raises(anulex.Error) as refused:
        anulex.report(png, classic=True)
    assert str(refused.value) == result.error
    lines = anulex.report(png)
    assert "  Width = 300" in lines or any("300" in line for line in lines)
