"""The build step of the Python package g729a (pyproject.toml): the extension
is built by the project's CMake, for the interpreter that runs this build,
with the decoder linked in statically and libsoxr.so.0 dynamically, and
copied where setuptools packs it beside the package's Python part."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    """The version in CMakeLists.txt's project() call."""
    match = re.search(r"project\(\s*g729a2pcm\s+VERSION\s+([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    if match is None:
        raise RuntimeError("CMakeLists.txt names no project version")
    return match.group(1)


class CMakeExtension(Extension):
    """An extension whose sources CMake knows."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    """Configures a build of the module alone (no commands, no tests) in the
    build's temporary folder, builds the extension's target and copies it."""

    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                     "-DG729A_BUILD_TESTS=OFF", "-DG729A_BUILD_DECODE=OFF", "-DG729A_BUILD_PYTHON=ON",
                     "-DG729A_PYTHON_WHEEL=ON", f"-DPython3_EXECUTABLE={sys.executable}"]
        build = ["cmake", "--build", str(build_dir), "--target", ext.target]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 1)]
        for command in (configure, build):
            try:
                subprocess.run(command, check=True)
            except FileNotFoundError:
                raise RuntimeError("building g729a needs CMake 3.25 or later on PATH "
                                   "(on Debian: apt-get install cmake)") from None
        location = build_dir / "python_module_location.txt"
        built = pathlib.Path(location.read_text().strip())
        destination = pathlib.Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, destination)


setup(
    version=project_version(),
    packages=["g729a"],
    package_dir={"": "python"},
    package_data={"g729a": ["py.typed", "_g729a.pyi"]},
    ext_modules=[CMakeExtension("g729a._g729a", target="g729a_python")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
