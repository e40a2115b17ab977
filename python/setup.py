"""Builds the compiled core against the gorvo headers of this source tree.

The version is the C++ project's, read from the top-level CMakeLists.txt,
in PEP 440's normal form: each number without its leading zeros (the
programs' 1.050608 is the package's 1.50608, as pip would show it anyway).
The same string is compiled into the core as borvelin.__version__.
Build from the project's tree (the gorvo headers are not copied here).
pybind11's headers come from its Python package when it is importable, else
from the system include directories (Debian's pybind11-dev).
"""

import os
import re

from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))
# The project's tree, for the gorvo headers and the version: this folder's
# parent, or BORVELIN_SOURCE_DIR when building from a copy of this folder.
ROOT = os.environ.get("BORVELIN_SOURCE_DIR") or os.path.dirname(HERE)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        match = re.search(r"project\(\s*borvelin\s+VERSION\s+([0-9.]+)", cmake.read())
    if not match:
        raise RuntimeError("no project version in CMakeLists.txt")
    return ".".join(str(int(part)) for part in match.group(1).split("."))


def pybind11_includes():
    try:
        import pybind11
    except ImportError:
        return []
    return [pybind11.get_include()]


# The compiled core, in the order the CMake build lists it: conversion from
# Python objects, the analysis, networkx's cluster module (its measures, then
# its bindings), the partitioned count, the file reader, the Dask module's
# byte-range readers, the module definition.
SOURCES = ["convert.cc", "analysis.cc", "measures.cc", "cluster.cc", "colored.cc", "read.cc", "edge_ranges.cc",
           "module.cc"]
HEADERS = ["convert.h", "analysis.h", "measures.h", "cluster.h", "colored.h", "read.h", "edge_ranges.h", "interrupt.h"]

VERSION = project_version()

core = Extension(
    "borvelin._core",
    sources=[os.path.relpath(os.path.join(HERE, "src", name)) for name in SOURCES],
    include_dirs=[ROOT] + pybind11_includes(),
    depends=[os.path.join(HERE, "src", name) for name in HEADERS]
    + [os.path.join(ROOT, "gorvo", name)
       for name in ("static_graph.h", "static_graph_io.h", "edge_file.h", "clustering.h", "edge_triangles.h",
                    "detail/parallel.h")],
    define_macros=[("BORVELIN_PYTHON_VERSION", '"%s"' % VERSION)],
    language="c++",
    extra_compile_args=["-std=c++20", "-O3", "-fvisibility=hidden", "-g0"],
)

setup(version=VERSION, ext_modules=[core])
