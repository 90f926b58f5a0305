"""The package as Python users install it: pip from the source tree into a
virtual environment, a wheel from python3 -m build installed into another,
pip from the source distribution, and cmake --install into a user's
~/.local. Each installed module is imported
with no PYTHONPATH, away from the build tree, and must decode and convert
the sample to g729a2pcm's bytes. Nothing here reaches a package index: NumPy
and pybind11 come from the system through --system-site-packages."""

import os
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

from support import pcm_samples

# What each installed module is made to do: print where it was imported
# from, then write the sample's samples and convert it.
CHECK = """
import sys, g729a
print(g729a.__file__)
samples, rate = g729a.read(sys.argv[1])
assert rate == 8000
open(sys.argv[2], "wb").write(samples.astype("<i2").tobytes())
g729a.convert(sys.argv[1], sys.argv[3])
"""

# The tree's own outputs, which a copy of it leaves behind.
NOT_SOURCES = shutil.ignore_patterns("build", ".git", "*.egg-info", "__pycache__", "converted")


def run(command, **kwargs):
    done = subprocess.run([str(part) for part in command], capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{command}:\n{done.stdout}\n{done.stderr}"
    return done.stdout


@pytest.fixture
def clean_environment(tmp_path):
    """The environment of a user's shell: no PYTHONPATH, nothing preloaded,
    the builds at four jobs."""
    env = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "LD_PRELOAD")}
    env["CMAKE_BUILD_PARALLEL_LEVEL"] = "4"
    return env


@pytest.fixture
def source_tree(repo, tmp_path):
    """A copy of the source tree, so that the builds leave the real one alone."""
    copy = tmp_path / "source"
    shutil.copytree(repo, copy, ignore=NOT_SOURCES)
    return copy


@pytest.fixture
def expected(sample_path, command_output):
    return command_output(sample_path("en-female-hello"))


def check_installed(python, where, env, sample_path, expected, tmp_path):
    """The module python imports is the one under where, and it decodes and
    converts the sample as g729a2pcm does."""
    pcm, wav = tmp_path / "check.pcm", tmp_path / "check.wav"
    imported = run([python, "-c", CHECK, sample_path("en-female-hello"), pcm, wav], env=env, cwd=tmp_path)
    assert os.path.realpath(imported.strip()).startswith(os.path.realpath(where) + os.sep), imported
    assert pcm.read_bytes() == pcm_samples(expected).tobytes()
    assert wav.read_bytes() == expected


def make_environment(path, env):
    run([sys.executable, "-m", "venv", "--system-site-packages", path], env=env)
    return path / "bin" / "python"


def project_version(repo):
    with open(os.path.join(repo, "CMakeLists.txt")) as f:
        return re.search(r"project\(g729a2pcm VERSION ([0-9.]+)", f.read()).group(1)


def test_pip_installs_the_tree_into_a_virtual_environment(source_tree, clean_environment, sample_path,
                                                        expected, tmp_path):
    python = make_environment(tmp_path / "env", clean_environment)
    run([python, "-m", "pip", "install", "--no-index", "--no-build-isolation", source_tree],
        env=clean_environment, cwd=tmp_path)
    check_installed(python, tmp_path / "env", clean_environment, sample_path, expected, tmp_path)


def test_the_wheel_of_python3_m_build_installs_elsewhere(repo, source_tree, clean_environment, sample_path,
                                                        expected, tmp_path):
    run([sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", tmp_path / "dist",
         source_tree], env=clean_environment, cwd=tmp_path)
    (wheel,) = (tmp_path / "dist").glob("*.whl")
    version = project_version(repo)
    assert wheel.name.startswith(f"g729a-{version}-cp{sys.version_info.major}{sys.version_info.minor}-")
    with zipfile.ZipFile(wheel) as archive:
        metadata = archive.read(f"g729a-{version}.dist-info/METADATA").decode()
        names = archive.namelist()
    assert f"\nVersion: {version}\n" in metadata and "\nLicense: MIT\n" in metadata
    assert {"g729a/__init__.py", "g729a/_g729a.pyi", "g729a/py.typed"} <= set(names)
    python = make_environment(tmp_path / "env", clean_environment)
    run([python, "-m", "pip", "install", "--no-index", wheel], env=clean_environment, cwd=tmp_path)
    check_installed(python, tmp_path / "env", clean_environment, sample_path, expected, tmp_path)


def test_cmake_install_into_the_users_local_folder_is_imported_from_there(clean_environment, sample_path,
                                                                         expected, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    env = dict(clean_environment, HOME=str(home))
    env.pop("PYTHONUSERBASE", None)
    output = run(["cmake", "--install", os.environ["G729A_BUILD_DIR"], "--prefix", home / ".local",
                  "--component", "python3-g729a"], env=env)
    assert "(the sysconfig scheme posix_user of " in output
    check_installed(sys.executable, home / ".local", env, sample_path, expected, tmp_path)


def test_the_source_distribution_carries_what_the_build_needs(source_tree, clean_environment, sample_path,
                                                              expected, tmp_path):
    run([sys.executable, "-m", "build", "--no-isolation", "--sdist", "--outdir", tmp_path / "dist",
         source_tree], env=clean_environment, cwd=tmp_path)
    (sdist,) = (tmp_path / "dist").glob("*.tar.gz")
    python = make_environment(tmp_path / "env", clean_environment)
    run([python, "-m", "pip", "install", "--no-index", "--no-build-isolation", sdist],
        env=clean_environment, cwd=tmp_path)
    check_installed(python, tmp_path / "env", clean_environment, sample_path, expected, tmp_path)
