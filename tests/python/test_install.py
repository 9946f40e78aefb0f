"""The module as installed: cmake --install of the python component into a temporary prefix, and
the python3-anulex package that cpack builds, unpacked with dpkg-deb -x; each imported from there
by a fresh /usr/bin/python3 that sees nothing of the build tree."""
import os
import shutil
import subprocess
import sys

import pytest

import anulex

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
SITE = os.path.join("lib", "python3", "dist-packages")


def build_tree():
    """The build folder of the imported module: the first folder above it with a CMakeCache.txt."""
    folder = os.path.dirname(os.path.abspath(anulex.__file__))
    while not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
        parent = os.path.dirname(folder)
        if parent == folder:
            pytest.skip("the module was not imported from a build tree")
        folder = parent
    return folder


def cache_value(name):
    with open(os.path.join(build_tree(), "CMakeCache.txt")) as cache:
        for line in cache:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep and key.split(":")[0] == name:
                return value
    return None


def run(cmd, **kw):
    proc = subprocess.run(cmd, capture_output=True, text=True, **kw)
    assert proc.returncode == 0, "%s failed (%d):\n%s%s" % (cmd, proc.returncode, proc.stdout, proc.stderr)
    return proc.stdout


def import_from(site, sample, tmp_path):
    """Imports anulex from site in a fresh interpreter (only site on its path, started in an empty
    folder), unwraps sample with it and gives back (version, module file, the strip's bytes)."""
    work = tmp_path / "import-work"
    work.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONPATH"] = str(site)
    env["PYTHONNOUSERSITE"] = "1"
    script = ("import sys, anulex; anulex.unwrap_file(sys.argv[1], 'strip.tif'); "
              "print(anulex.__version__); print(anulex.__file__)")
    out = run([PYTHON, "-c", script, str(sample)], cwd=work, env=env).splitlines()
    return out[0], out[1], (work / "strip.tif").read_bytes()


@pytest.fixture
def cli_strip(cli, samples, tmp_path):
    """The default strip of the RGB sample, as anulex-cli of this build writes it."""
    out = tmp_path / "cli.strip.tif"
    assert cli("unwrap", samples["rgb"], out).code == 0
    return out.read_bytes()


def test_cmake_install_of_the_python_component_imports_from_the_prefix(tmp_path, samples, cli_strip):
    prefix = tmp_path / "prefix"
    run([cache_value("CMAKE_COMMAND"), "--install", build_tree(), "--component", "python",
         "--prefix", str(prefix)])
    package = prefix / SITE / "anulex"
    for name in ("__init__.py", "__init__.pyi", "py.typed"):
        assert (package / name).is_file(), name
    # The component holds the module and nothing of the programs.
    assert sorted(os.listdir(prefix)) == ["lib"]

    version, where, strip = import_from(prefix / SITE, samples["rgb"], tmp_path)
    assert version == cache_value("CMAKE_PROJECT_VERSION")
    assert os.path.realpath(where).startswith(os.path.realpath(package))
    assert strip == cli_strip


def test_the_python3_anulex_package_unpacks_and_imports(tmp_path, samples, cli_strip):
    cpack = cache_value("CMAKE_CPACK_COMMAND")
    if not cpack or not os.path.exists(os.path.join(build_tree(), "CPackConfig.cmake")):
        pytest.skip("cpack is not available for this build tree, so no package is built")
    for tool in ("dpkg-deb", "dpkg-shlibdeps"):
        if not shutil.which(tool):
            pytest.skip("%s is not installed (scripts/setup installs dpkg-dev)" % tool)
    out = tmp_path / "packages"
    run([cpack, "-G", "DEB", "--config", os.path.join(build_tree(), "CPackConfig.cmake"), "-B", str(out)])
    version = cache_value("CMAKE_PROJECT_VERSION")
    debs = [name for name in os.listdir(out) if name.startswith("python3-anulex_") and name.endswith(".deb")]
    assert len(debs) == 1, os.listdir(out)
    deb = str(out / debs[0])

    def field(name):
        return run(["dpkg-deb", "-f", deb, name]).strip()

    assert field("Package") == "python3-anulex"
    assert field("Version") == version
    assert debs[0] == "python3-anulex_%s_%s.deb" % (version, field("Architecture"))
    depends = [d.strip() for d in field("Depends").split(",")]
    # The extension was built for the Python that runs this test (it imported it): that minor
    # version and no other.
    major, minor = sys.version_info[:2]
    assert "python3 (>= %d.%d~)" % (major, minor) in depends, depends
    assert "python3 (<< %d.%d)" % (major, minor + 1) in depends, depends
    assert "python3-numpy" in depends, depends
    # dpkg-shlibdeps names the C and C++ runtimes the extension links.
    assert any(d.startswith("libc6 ") for d in depends), depends
    assert any(d.startswith("libstdc++6 ") for d in depends), depends

    root = tmp_path / "root"
    run(["dpkg-deb", "-x", deb, str(root)])
    files = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
    assert files and all(f.startswith(os.path.join("usr", SITE, "anulex") + os.sep) for f in files), files
    got_version, where, strip = import_from(root / "usr" / SITE, samples["rgb"], tmp_path)
    assert got_version == version
    assert os.path.realpath(where).startswith(os.path.realpath(root))
    assert strip == cli_strip
