"""The module's face: its version, its classes, help() that reads like the manual page, type
stubs that match the functions, and warnings as anulex.Warning."""

import ast
import dataclasses
import pathlib
import re
import warnings

import numpy
import pytest

import anulex

STUBS = pathlib.Path(anulex.__file__).with_name("__init__.pyi")


def test_version_is_the_clis(cli):
    result = cli("--version")
    assert result.stdout.strip() == "anulex-cli " + anulex.__version__
    assert re.fullmatch(r"\d+\.\d+\.\d+", anulex.__version__)


def test_classes():
    assert issubclass(anulex.Error, ValueError)
    assert issubclass(anulex.FileError, anulex.Error) and issubclass(anulex.FileError, OSError)
    assert issubclass(anulex.Warning, UserWarning)
    ring = anulex.Ring((1.0, 2.0), 3.0, 4.0, 0.5, 0.9)
    with pytest.raises(dataclasses.FrozenInstanceError):
        ring.inner = 5
    assert [f.name for f in dataclasses.fields(anulex.Ring)] == [
        "centre", "inner", "outer", "residual", "confidence"]


def test_detect_gives_a_ring(samples):
    ring = anulex.detect(samples["rgb"])
    assert isinstance(ring, anulex.Ring)
    assert isinstance(ring.centre, tuple) and len(ring.centre) == 2
    assert all(isinstance(v, float) for v in (*ring.centre, ring.inner, ring.outer))
    assert 0 < ring.confidence <= 1


def test_help_reads_like_the_manual_page():
    text = anulex.unwrap.__doc__
    assert text.startswith("unwrap(image, centre=None, inner=None, outer=None, size=None, "
                           "round=True, rotate=True, interpolate=\"nearest\", antialias=False, "
                           "start_angle=None, clockwise=False, arc=360.0, outside=\"black\") -> "
                           "numpy.ndarray\n")
    for option in ("centre", "inner", "outer", "size", "round", "rotate", "interpolate",
                   "antialias", "start_angle", "clockwise", "arc", "outside"):
        assert re.search(rf"^{option}\s+\S", text, re.M), option
    assert "RGBA (H x W x 4)" in text and "copied" in text
    for call in (anulex.read, anulex.unwrap_file, anulex.detect, anulex.where, anulex.rewrap,
                 anulex.report):
        assert call.__doc__ and call.__doc__.startswith(call.__name__ + "("), call.__name__


def documented_parameters(call):
    """The parameter names and defaults of the signature line that begins the docstring."""
    line = call.__doc__.splitlines()[0].split(" -> ")[0]
    args = ast.parse("def f" + line[len(call.__name__):] + ": pass").body[0].args
    defaults = [ast.literal_eval(d) for d in args.defaults]
    return [(a.arg, d) for a, d in zip(args.args, [None] * (len(args.args) - len(defaults))
                                       + defaults)]


def test_stubs_match_the_functions(samples, tmp_path):
    tree = ast.parse(STUBS.read_text())
    stubs = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    for name in ("read", "unwrap", "unwrap_file", "detect", "where", "rewrap", "report"):
        args = stubs[name].args
        defaults = [ast.literal_eval(d) for d in args.defaults]
        stub = [(a.arg, d) for a, d in zip(args.args, [None] * (len(args.args) - len(defaults))
                                           + defaults)]
        assert stub == documented_parameters(getattr(anulex, name)), name
    assert (STUBS.parent / "py.typed").exists()
    # The functions take those names with those defaults.
    picture = anulex.read(samples["rgb"])
    strip = anulex.unwrap_file(samples["rgb"], tmp_path / "strip.tif", inner=40.5)
    required = {"path": samples["rgb"], "image": picture, "src": samples["rgb"],
                "out": tmp_path / "out.tif", "image_or_path": picture, "to_strip": (200, 100),
                "strip": strip}
    for name, node in stubs.items():
        call = getattr(anulex, name)
        params = documented_parameters(call)
        kwargs = {n: required.get(n, d) for n, d in params}
        if name == "rewrap":
            kwargs["out"] = tmp_path / "back.tif"
        call(**kwargs)


def test_warnings_are_anulex_warnings_at_the_callers_line():
    picture = numpy.zeros((100, 100), numpy.uint8)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        anulex.unwrap(picture, inner=2, outer=3.5)
    assert [str(w.message) for w in caught] == [
        "warning: --inner 2 is out of range; 10 is used",
        "warning: --outer 3.5 is out of range; 50 is used"]
    assert all(w.category is anulex.Warning for w in caught)
    assert all(w.filename == __file__ for w in caught)
    with warnings.catch_warnings():
        warnings.simplefilter("error", anulex.Warning)
        with pytest.raises(anulex.Warning):
            anulex.unwrap(picture, inner=2)


def test_paths_may_be_path_objects(samples, tmp_path):
    out = anulex.unwrap_file(samples["rgb"], tmp_path / "strip.png")
    assert out == str(tmp_path / "strip.png")
    assert anulex.read(out).shape == (384, 76, 3)
