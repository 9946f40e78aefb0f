"""No leak over 10,000 calls: neither Python's memory (tracemalloc, which sees NumPy's arrays)
nor the process's resident size grows beyond a small tolerance, for calls that succeed, that
warn, and that raise."""

import gc
import tracemalloc
import warnings

import numpy
import pytest

import anulex

CALLS = 10_000


def resident_bytes():
    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[1])
    import resource

    return pages * resource.getpagesize()


def growth(call, calls=CALLS):
    for _ in range(calls // 10):  # the caches, the pools and the warnings registry settle first
        call()
    gc.collect()
    tracemalloc.start()
    traced_before = tracemalloc.get_traced_memory()[0]
    resident_before = resident_bytes()
    for _ in range(calls):
        call()
    gc.collect()
    traced = tracemalloc.get_traced_memory()[0] - traced_before
    tracemalloc.stop()
    return traced, resident_bytes() - resident_before


def refused(call):
    def run():
        try:
            call()
        except anulex.Error:
            pass
        else:
            raise AssertionError("not refused")

    return run


@pytest.fixture(scope="module")
def small_png(tmp_path_factory):
    from PIL import Image

    path = tmp_path_factory.mktemp("leaks") / "small.png"
    Image.fromarray(numpy.arange(64 * 48, dtype=numpy.uint16).reshape(48, 64) % 251).convert(
        "L").save(path)
    return path


@pytest.fixture(scope="module")
def picture():
    return numpy.random.default_rng(3).integers(0, 255, (90, 100, 3), dtype=numpy.uint8)


@pytest.mark.parametrize("name,make", [
    ("unwrap nearest", lambda p, s, o: lambda: anulex.unwrap(p, size=(8, 96))),
    ("unwrap bilinear from a strided array",
     lambda p, s, o: lambda: anulex.unwrap(p[::2, ::2], size=(8, 96), interpolate="bilinear",
                                           inner=10.5)),
    ("unwrap that warns", lambda p, s, o: lambda: anulex.unwrap(p, size=(8, 96), inner=1)),
    ("unwrap refused", lambda p, s, o: refused(lambda: anulex.unwrap(p, size=(8, 1)))),
    ("unwrap of what is no picture",
     lambda p, s, o: refused(lambda: anulex.unwrap(p.astype(numpy.float32)))),
    ("read", lambda p, s, o: lambda: anulex.read(s)),
    ("read of a missing file", lambda p, s, o: refused(lambda: anulex.read(o / "missing.tif"))),
    ("unwrap_file", lambda p, s, o: lambda: anulex.unwrap_file(s, o / "strip.tif", size=(8, 96))),
])
def test_no_leak_over_ten_thousand_calls(name, make, picture, samples, small_png, tmp_path):
    call = make(picture, samples["grey"] if name == "unwrap_file" else small_png, tmp_path)
    calls = CALLS if name != "unwrap_file" else CALLS // 5  # each writes and renames a file
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", anulex.Warning)
        traced, resident = growth(call, calls)
    # A leak of the smallest strip (8 x 96 x 3 bytes) or of an error's text per call would be
    # several megabytes.
    assert traced < 256 << 10, f"{name}: Python's memory grew by {traced} bytes"
    assert resident < 4 << 20, f"{name}: the resident size grew by {resident} bytes"
