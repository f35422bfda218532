"""Builds the extension rulox._rulox with the project's own CMake build (the folder above this
one), so that `pip install --no-build-isolation ./python` installs the package into any
environment of this interpreter. Needs CMake, a C++17 compiler, pybind11 and the image
libraries the project builds with (scripts/deps.sh installs them)."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

PROJECT = Path(__file__).resolve().parent.parent


def project_version():
    """The version the CMake project states, the project's one version."""
    text = (PROJECT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(Rulox\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Configures the project with only the package's parts, builds the target _rulox and puts
    the module where setuptools expects the extension, with the _version.py the build wrote."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            [
                "cmake", "-S", str(PROJECT), "-B", str(build),
                "-DCMAKE_BUILD_TYPE=Release",
                "-DRULOX_BUILD_PYTHON=ON",
                "-DRULOX_BUILD_TESTS=OFF",
                "-DRULOX_BUILD_BENCH=OFF",
                "-DRULOX_BUILD_DEMO=OFF",
                f"-DPython3_EXECUTABLE={sys.executable}",
            ],
            check=True,
        )
        jobs = str(self.parallel or os.cpu_count() or 1)
        subprocess.run(
            ["cmake", "--build", str(build), "--target", "_rulox", "-j", jobs], check=True
        )
        package = build / "python" / "rulox"
        built = next(package.glob("_rulox*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)
        shutil.copyfile(package / "_version.py", target.parent / "_version.py")


setup(
    version=project_version(),
    ext_modules=[Extension("rulox._rulox", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
