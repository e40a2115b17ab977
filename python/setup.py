"""Builds the compiled core through the project's CMake build.

The core (borvelin._core) is the CMake target borvelin_core
(python/CMakeLists.txt), which links the converter's library
(tools/index): one list of sources, one set of flags, in one place.  This
file configures the project's tree in a temporary folder, builds that one
target with its dependencies (BORVELIN_BUILD_JOBS compilers at a time, by
default one per core) and puts the module where setuptools packs it.  The
build needs CMake, a C++20 compiler and pybind11's CMake package: its
Python package when it is importable, else Debian's pybind11-dev.  Nothing
is fetched.

The version is the C++ project's, read from the top-level CMakeLists.txt,
in PEP 440's normal form: each number without its leading zeros (the
programs' 1.050608 is the package's 1.50608, as pip would show it anyway);
CMake compiles the same string into the core as borvelin.__version__.
Build from the project's tree (the sources are not copied here), or point
BORVELIN_SOURCE_DIR at it.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.environ.get("BORVELIN_SOURCE_DIR") or os.path.dirname(HERE)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        match = re.search(r"project\(\s*borvelin\s+VERSION\s+([0-9.]+)", cmake.read())
    if not match:
        raise RuntimeError("no project version in CMakeLists.txt")
    return ".".join(str(int(part)) for part in match.group(1).split("."))


def report(message):
    print("borvelin-build: " + message, flush=True)


def run(command):
    """Runs a build command, its output reported line by line as it comes."""
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) as process:
        for line in process.stdout:
            report(line.rstrip("\n"))
    if process.returncode != 0:
        raise RuntimeError("%s failed with status %d" % (command[0], process.returncode))


class CMakeBuildExt(build_ext):
    """build_ext that builds the core with CMake instead of compiling it itself."""

    def build_extension(self, ext):
        target = self.get_ext_fullpath(ext.name)
        options = ["-DCMAKE_BUILD_TYPE=Release", "-DBORVELIN_TESTS=OFF", "-DBORVELIN_PYTHON=" + sys.executable]
        try:
            import pybind11

            options.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except ImportError:
            pass
        jobs = os.environ.get("BORVELIN_BUILD_JOBS") or str(os.cpu_count() or 1)
        with tempfile.TemporaryDirectory(prefix="borvelin-cmake-") as build:
            run(["cmake", "-S", ROOT, "-B", build] + options)
            run(["cmake", "--build", build, "--target", "borvelin_core", "--parallel", jobs])
            built = os.path.join(build, "python", os.path.basename(target))
            if not os.path.exists(built):
                raise RuntimeError("CMake built no %s: is pybind11's CMake package installed "
                                   "(pybind11-dev, or pip's pybind11)?" % os.path.basename(target))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(built, target)
        report("built " + os.path.basename(target))


setup(version=project_version(), ext_modules=[Extension("borvelin._core", sources=[])],
      cmdclass={"build_ext": CMakeBuildExt})
