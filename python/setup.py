"""Builds the compiled core against the gorvo headers of this source tree.

The version is the C++ project's, read from the top-level CMakeLists.txt,
in PEP 440's normal form: each number without its leading zeros (the
programs' 1.050608 is the package's 1.50608, as pip would show it anyway).
The same string is compiled into the core as borvelin.__version__.
Build from the project's tree (the gorvo headers are not copied here).
pybind11's headers come from its Python package when it is importable, else
from the system include directories (Debian's pybind11-dev).
The core's sources are compiled side by side, one compiler per core
(BORVELIN_BUILD_JOBS chooses how many), each reported when done, so that a
build run with pip -v (scripts/install-python does) shows its progress.
"""

import os
import re
import tempfile
from concurrent.futures import ThreadPoolExecutor, as_completed

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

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
           "errors.cc", "module.cc"]
HEADERS = ["convert.h", "analysis.h", "measures.h", "cluster.h", "colored.h", "read.h", "edge_ranges.h", "interrupt.h",
           "errors.h"]
# The converter's parsers (tools/index), which read uses for the edge lists
# borvelin-index converts; compiled here, with GORVO_FAIL_HOOK, so that their
# failure exit throws into read.cc instead of ending the interpreter.  Their
# objects land beside the build folder's, under the same relative path
# (setuptools takes no absolute source paths).
INDEX_DIR = os.path.join(ROOT, "tools", "index")
INDEX_SOURCES = ["binary_output.cc", "convert.cc", "first_line.cc", "indexed_parser.cc", "label_table.cc",
                 "label_text.cc", "line_reader.cc", "matrix_market_parser.cc", "output_file.cc", "text_parser.cc"]


def have_zlib():
    """True when zlib's header and library are there, for gzip input."""
    try:
        from setuptools._distutils.ccompiler import new_compiler
        from setuptools._distutils.sysconfig import customize_compiler

        compiler = new_compiler()
        customize_compiler(compiler)
        # The test program and its object in a folder of their own.
        with tempfile.TemporaryDirectory() as folder:
            compiler.output_dir = folder
            return compiler.has_function("zlibVersion", includes=["zlib.h"], libraries=["z"])
    except Exception:
        return False


GZIP = have_zlib()
if not GZIP:
    print("borvelin-build: zlib not found: borvelin.read will refuse gzip input", flush=True)

VERSION = project_version()

core = Extension(
    "borvelin._core",
    sources=[os.path.relpath(os.path.join(HERE, "src", name)) for name in SOURCES]
    + [os.path.relpath(os.path.join(INDEX_DIR, name)) for name in INDEX_SOURCES],
    include_dirs=[ROOT, INDEX_DIR] + pybind11_includes(),
    depends=[os.path.join(HERE, "src", name) for name in HEADERS]
    + [os.path.join(ROOT, "gorvo", name)
       for name in ("static_graph.h", "static_graph_io.h", "edge_file.h", "clustering.h", "edge_triangles.h",
                    "detail/parallel.h", "fail.h")]
    + [os.path.join(INDEX_DIR, name) for name in os.listdir(INDEX_DIR) if name.endswith(".h")],
    define_macros=[("BORVELIN_PYTHON_VERSION", '"%s"' % VERSION), ("GORVO_FAIL_HOOK", None)]
    + ([("BORVELIN_INDEX_GZIP", None)] if GZIP else []),
    libraries=["z"] if GZIP else [],
    language="c++",
    extra_compile_args=["-std=c++20", "-O3", "-fvisibility=hidden", "-g0"],
)



class ParallelBuildExt(build_ext):
    """build_ext with the sources of an extension compiled in parallel.

    distutils compiles an extension's sources one after another; this runs
    its per-source step (the compiler's _compile) on a pool of threads, each
    waiting for its own compiler process.
    """

    def build_extension(self, ext):
        compiler = self.compiler
        serial = compiler.compile
        jobs = max(1, int(os.environ.get("BORVELIN_BUILD_JOBS") or os.cpu_count() or 1))

        def compile(sources, output_dir=None, macros=None, include_dirs=None, debug=0, extra_preargs=None,
                    extra_postargs=None, depends=None):
            macros, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)
            report("compiling %d sources, %d at a time" % (len(build), jobs))

            def one(obj):
                source, extension = build[obj]
                compiler._compile(obj, source, extension, cc_args, extra_postargs, pp_opts)
                return source

            with ThreadPoolExecutor(jobs) as pool:
                futures = [pool.submit(one, obj) for obj in objects if obj in build]
                for done, future in enumerate(as_completed(futures), 1):
                    report("compiled %s (%d of %d)" % (os.path.basename(future.result()), done, len(futures)))
            return objects

        compiler.compile = compile
        try:
            super().build_extension(ext)
        finally:
            compiler.compile = serial
        report("linked " + os.path.basename(self.get_ext_fullpath(ext.name)))


def report(message):
    print("borvelin-build: " + message, flush=True)


setup(version=VERSION, ext_modules=[core], cmdclass={"build_ext": ParallelBuildExt})
