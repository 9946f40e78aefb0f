"""examples/dask_unwrap.py on a local cluster of 2 workers: every strip is anulex-cli unwrap's,
byte for byte, and a file that fails is reported while the others are written."""
import os
import subprocess

import numpy as np
import pytest

import anulex

pytest.importorskip("dask.distributed", reason="python3-distributed is not installed")
tifffile = pytest.importorskip("tifffile", reason="python3-tifffile is not installed")
Image = pytest.importorskip("PIL.Image", reason="python3-pil is not installed")

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else None
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "dask_unwrap.py")


def write_sources(folder, count):
    """count files of other sizes and kinds, written by tifffile and Pillow: 8-bit RGB, 8-bit
    grey, 16-bit grey, some compressed, each a ring on a noisy ground."""
    rng = np.random.default_rng(17)
    names = []
    for i in range(count):
        width, height = 160 + 24 * i, 120 + 16 * (i % 7)
        y, x = np.mgrid[0:height, 0:width]
        r = np.hypot(x - width / 2, y - height / 2)
        ring = (r > height / 5) & (r < height / 2.2)
        name = os.path.join(folder, "s%02d.tif" % i)
        kind = i % 4
        if kind in (0, 1):
            pixels = rng.integers(0, 80, size=(height, width, 3), dtype=np.uint8)
            pixels[ring] += np.array([150, 90, 30], dtype=np.uint8)
            tifffile.imwrite(name, pixels, photometric="rgb", compression="zlib" if kind else None)
        elif kind == 2:
            pixels = rng.integers(0, 60, size=(height, width), dtype=np.uint8)
            pixels[ring] += 180
            Image.fromarray(pixels, "L").save(name)
        else:
            pixels = rng.integers(0, 9000, size=(height, width), dtype=np.uint16)
            pixels[ring] += 50000
            tifffile.imwrite(name, pixels, photometric="minisblack")
        names.append(name)
    return names


def reported(stderr):
    """The example's own lines on stderr (Dask's logging may add its own under load)."""
    return [line for line in stderr.splitlines() if line.startswith("dask_unwrap: ")]


def run_example(source_dir, output_dir, *extra):
    env = dict(os.environ)
    # The workers are new processes: they find the module where this process found it.
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.dirname(os.path.abspath(anulex.__file__)))]
        + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    return subprocess.run([PYTHON, EXAMPLE, "--workers", "2", "--files-per-task", "3", *extra,
                           str(source_dir), str(output_dir)],
                          capture_output=True, text=True, env=env, timeout=240)


CASES = [
    pytest.param([], [], id="defaults"),
    pytest.param(["--option", "interpolate=bilinear", "--option", "size=(60,200)", "--option", "round=False"],
                 ["--interpolate", "bilinear", "--height", "60", "--width", "200", "--no-round"], id="bilinear"),
]


@pytest.mark.skipif(PYTHON is None, reason="needs Debian's /usr/bin/python3")
@pytest.mark.parametrize("example_options, cli_options", CASES)
def test_twenty_files_on_two_workers_are_the_clis_strips(tmp_path, cli, example_options, cli_options):
    sources = tmp_path / "in"
    sources.mkdir()
    names = write_sources(sources, 20)
    proc = run_example(sources, tmp_path / "out", *example_options)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert reported(proc.stderr) == []
    total = 0
    for name in names:
        stem = os.path.splitext(os.path.basename(name))[0]
        reference = tmp_path / (stem + ".cli.tif")
        assert cli("unwrap", *cli_options, name, reference).code == 0
        strip = (tmp_path / "out" / (stem + ".strip.tif")).read_bytes()
        assert strip == reference.read_bytes(), stem
        total += len(strip)
    assert proc.stdout == "20 strips, %d bytes in all, on 2 workers; 0 failed\n" % total
    assert sorted(os.listdir(tmp_path / "out")) == sorted(
        os.path.splitext(os.path.basename(n))[0] + ".strip.tif" for n in names)


@pytest.mark.skipif(PYTHON is None, reason="needs Debian's /usr/bin/python3")
def test_a_file_cut_short_is_reported_and_the_others_are_written(tmp_path, cli):
    sources = tmp_path / "in"
    sources.mkdir()
    names = write_sources(sources, 3)
    cut = sources / "s00.tif"
    cut.write_bytes(cut.read_bytes()[:1000])
    proc = run_example(sources, tmp_path / "out")
    assert proc.returncode == 1, proc.stdout + proc.stderr
    # The CLI's own words for the same file.
    reference = cli("unwrap", cut, tmp_path / "cut.tif")
    assert reference.code == 2
    assert reported(proc.stderr) == ["dask_unwrap: %s: %s" % (cut, reference.error)]
    assert sorted(os.listdir(tmp_path / "out")) == ["s01.strip.tif", "s02.strip.tif"]
    assert proc.stdout.startswith("2 strips, ") and proc.stdout.endswith("; 1 failed\n")
