"""Errors raise anulex.Error (FileError for the file system's faults) with exactly anulex-cli's
text after its prefix; the module's own argument errors name the keyword."""

import json

import numpy
import pytest

import anulex


def raised(call, *args, **kwargs):
    with pytest.raises(anulex.Error) as caught:
        call(*args, **kwargs)
    return caught.value


@pytest.fixture
def files(tmp_path, samples):
    text = tmp_path / "notes.txt"
    text.write_text("not a picture\n")
    flat = tmp_path / "flat.png"
    from PIL import Image

    Image.fromarray(numpy.full((80, 90), 128, numpy.uint8)).save(flat)
    bad_ring = tmp_path / "ring.json"
    bad_ring.write_text(json.dumps({"centre": [0.5], "inner": 0.1}))
    plain = tmp_path / "plain.tif"
    anulex.unwrap_file(samples["rgb"], plain, classic=True)
    return dict(text=text, flat=flat, bad_ring=bad_ring, plain=plain, missing=tmp_path / "none.tif",
                out=tmp_path / "out.tif", rgb=samples["rgb"])


CLI_ERRORS = [
    ("missing source", lambda f: dict(src=f["missing"], out=f["out"]), ["{missing}", "{out}"], True),
    ("not a picture", lambda f: dict(src=f["text"], out=f["out"]), ["{text}", "{out}"], False),
    ("output is the source", lambda f: dict(src=f["rgb"], out=f["rgb"]), ["{rgb}", "{rgb}"], False),
    ("output into a missing folder", lambda f: dict(src=f["rgb"], out=f["missing"].parent / "no" / "x.tif"),
     ["{rgb}", "{missing_folder}"], True),
    ("classic refusal", lambda f: dict(src=f["flat"], out=f["out"], classic=True),
     ["--classic", "{flat}", "{out}"], False),
    ("no ring found", lambda f: dict(src=f["flat"], out=f["out"], auto=True),
     ["--auto", "{flat}", "{out}"], False),
    ("bad ring file", lambda f: dict(src=f["rgb"], out=f["out"], ring=f["bad_ring"]),
     ["--ring", "{bad_ring}", "{rgb}", "{out}"], False),
    ("missing ring file", lambda f: dict(src=f["rgb"], out=f["out"], ring=f["missing"]),
     ["--ring", "{missing}", "{rgb}", "{out}"], True),
    ("a page that is not there", lambda f: dict(src=f["rgb"], out=f["out"], page=3),
     ["--page", "4", "{rgb}", "{out}"], False),
    ("the width rounds to 0", lambda f: dict(src=f["rgb"], out=f["out"], size=(10, 40)),
     ["--height", "10", "--width", "40", "{rgb}", "{out}"], False),
    ("a TIFF into a device", lambda f: dict(src=f["rgb"], out="/dev/full"),
     ["{rgb}", "/dev/full"], False),
    ("a PNG into a full disk", lambda f: dict(src=f["rgb"], out="/dev/full/x.png"),
     ["{rgb}", "/dev/full/x.png"], True),
]


@pytest.mark.parametrize("name,kwargs,args,file_fault", CLI_ERRORS, ids=[c[0] for c in CLI_ERRORS])
def test_unwrap_file_errors_are_the_clis(cli, files, name, kwargs, args, file_fault):
    names = {k: str(v) for k, v in files.items()}
    names["missing_folder"] = str(files["missing"].parent / "no" / "x.tif")
    result = cli("unwrap", *[a.format(**names) for a in args])
    assert result.code in (1, 2)
    error = raised(anulex.unwrap_file, **kwargs(files))
    assert str(error) == result.error
    assert isinstance(error, ValueError)
    assert isinstance(error, anulex.FileError) == file_fault
    assert isinstance(error, OSError) == file_fault
    assert not files["out"].exists()


def test_reader_and_detect_errors_are_the_clis(cli, files):
    for path, page in [(files["missing"], 0), (files["text"], 0), (files["rgb"], 2)]:
        result = cli("detect", "--page", page + 1, path)
        assert str(raised(anulex.read, path, page=page)) == result.error
        assert str(raised(anulex.detect, path, page=page)) == result.error
    result = cli("detect", files["flat"])
    assert str(raised(anulex.detect, files["flat"])) == result.error
    assert str(raised(anulex.detect, anulex.read(files["flat"]))) == result.error
    assert str(raised(anulex.detect, numpy.zeros((8, 8), numpy.uint8))) == (
        "ERROR: ring detection takes 8-bit or 16-bit grey or RGB pictures of at least "
        "16 x 16 pixels")
    result = cli("--classic", "detect", files["flat"])
    assert str(raised(anulex.read, files["flat"], classic=True)) == result.error


def test_where_rewrap_and_report_errors_are_the_clis(cli, files, tmp_path):
    result = cli("where", "--to-strip", "160,160", "--size", "320x320", "--centre", "160,160")
    assert str(raised(anulex.where, to_strip=(160, 160), source_size=(320, 320),
                      centre=(160, 160))) == result.error
    result = cli("rewrap", files["plain"], tmp_path / "back.png")
    assert str(raised(anulex.rewrap, files["plain"], tmp_path / "back.png")) == result.error
    result = cli("rewrap", files["missing"], tmp_path / "back.png")
    assert isinstance(raised(anulex.rewrap, files["missing"], tmp_path / "back.png"),
                      anulex.FileError)
    assert str(raised(anulex.rewrap, files["missing"], tmp_path / "back.png")) == result.error
    result = cli("report", files["missing"])
    assert str(raised(anulex.report, files["missing"], classic=True)) == result.error
    assert str(raised(anulex.report, files["missing"])) == result.error


ARGUMENT_ERRORS = [
    (dict(interpolate="cubic"), "interpolate: give one of nearest, bilinear, bicubic, bspline"),
    (dict(outside="white"), "outside: give one of black, edge, transparent"),
    (dict(compress="zip"), "compress: give one of none, lzw, deflate"),
    (dict(arc=0), "arc: give an angle above 0 and at most 360"),
    (dict(arc=360.5), "arc: give an angle above 0 and at most 360"),
    (dict(start_angle=float("nan")), "start_angle: give the angle as a number of degrees"),
    (dict(start_angle="north"), "start_angle: give the angle as a number of degrees"),
    (dict(inner="wide"), "inner: give a number"),
    (dict(outer=float("inf")), "outer: give a number"),
    (dict(centre=(1, 2, 3)), "centre: give a pair of numbers"),
    (dict(centre=5), "centre: give a pair of numbers"),
    (dict(centre=(None, 5)), "centre: give a number"),
    (dict(size=(10.5, 100)), "size: give (height, width), two whole numbers"),
    (dict(size=100), "size: give (height, width), two whole numbers"),
    (dict(page=-1), "page: give a page from 0 to 65535"),
    (dict(jobs=-2), "jobs: give a number of threads from 0 to 256"),
    (dict(classic=True, interpolate="bilinear"),
     "interpolate: the classic path samples the nearest pixel of the classic ring only; "
     "leave out --classic"),
    (dict(classic=True, arc=90), "arc: the classic path samples the nearest pixel of the "
     "classic ring only; leave out --classic"),
    (dict(classic=True, auto=True), "auto: the classic path samples the nearest pixel of the "
     "classic ring only; leave out --classic"),
    (dict(classic=True, compress="lzw"),
     "compress: the classic path writes uncompressed strips only; leave out --classic"),
    (dict(classic=True, inner=20.5),
     "inner: the classic path takes whole numbers only; leave out classic=True"),
    (dict(ring="ring.json", auto=True), "auto: give either ring or auto=True, not both"),
    (dict(classic=True, page=1),
     "page: the classic reader reads the first page only; leave out classic=True"),
]


@pytest.mark.parametrize("kwargs,text", ARGUMENT_ERRORS)
def test_argument_errors(files, kwargs, text):
    assert str(raised(anulex.unwrap_file, files["rgb"], files["out"], **kwargs)) == text
    assert not files["out"].exists()


def test_argument_errors_of_the_other_calls(files):
    picture = anulex.read(files["rgb"])
    assert str(raised(anulex.unwrap, picture, interpolate="linear")) == (
        "interpolate: give one of nearest, bilinear, bicubic, bspline")
    assert str(raised(anulex.unwrap, picture, size=("a", 5))) == (
        "size: give (height, width), two whole numbers")
    assert str(raised(anulex.where, source_size=(10, 10))) == (
        "where: give to_strip=(x, y) or to_source=(column, row), one of them")
    assert str(raised(anulex.where, to_strip=(1, 2))) == (
        "where: give strip=STRIP, or source_size=(height, width) with the ring's options")
    assert str(raised(anulex.where, to_strip=(1,), source_size=(10, 10))) == (
        "to_strip: give the point as X,Y, two numbers")
    assert str(raised(anulex.where, to_strip=(1, 2), source_size=(0, 10))) == (
        "source_size: give the source's (height, width), two whole numbers from 1")
    assert str(raised(anulex.read, files["rgb"], page=70000)) == "page: give a page from 0 to 65535"
    for call in (anulex.read, anulex.detect):
        assert str(raised(call, files["rgb"], page=1, classic=True)) == (
            "page: the classic reader reads the first page only; leave out classic=True")
    with pytest.raises(TypeError):
        anulex.read(12)
