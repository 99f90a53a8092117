# SPDX-License-Identifier: MIT
"""Builds the distribution scanfx through the project's CMake build.

The wheel holds what `cmake --install` puts under a prefix for the Python package and
the libraries it loads: the package (its extension _scanfx among it) in the
interpreter's site-packages, and as data under the environment's prefix
libscanfx.so.0, libscanfx_platform.so.0 and the sRGB profile, in the folders where the
extension and the colour service look for them. The build is configured in
setuptools' build folder, or, when SCANFX_BUILD_DIR names a build already configured
with the Python module (as the test command's), that build is brought up to date and
used as it is.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

SOURCE_DIR = Path(__file__).resolve().parent.parent
PACKAGE = "scanfx"


def project_version():
    """The version in project() of the top-level CMakeLists.txt, the one source of it."""
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*scanfx\s+VERSION\s+([0-9.]+)", text)
    if found is None:
        sys.exit(f"{SOURCE_DIR / 'CMakeLists.txt'}: no project(scanfx VERSION ...)")
    return found.group(1)


def run(command):
    print(" ".join(str(part) for part in command), flush=True)
    subprocess.run([str(part) for part in command], check=True)


class BinaryDistribution(Distribution):
    """The package holds an extension that setuptools does not build itself."""

    def has_ext_modules(self):
        return True


class CMakeBuild(build_py):
    """Builds and stages the package with CMake instead of copying python/scanfx."""

    def run(self):
        build_dir = os.environ.get("SCANFX_BUILD_DIR")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        if build_dir:
            build_dir = Path(build_dir).resolve()
        else:
            build_dir = Path(self.get_finalized_command("build").build_temp).resolve() / "cmake"
            run(["cmake", "-S", SOURCE_DIR, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                 "-DSCANFX_BUILD_PYTHON=ON", "-DSCANFX_BUILD_TESTS=OFF", "-DSCANFX_BUILD_BENCH=OFF",
                 f"-DPython3_EXECUTABLE={sys.executable}"])
        run(["cmake", "--build", build_dir, "-j", jobs, "--target", "_scanfx", "scanfx_srgb_profile"])

        stage = Path(self.get_finalized_command("build").build_temp).resolve() / "stage"
        shutil.rmtree(stage, ignore_errors=True)
        for component in ("Runtime", "Python"):
            run(["cmake", "--install", build_dir, "--prefix", stage, "--component", component])

        # The package into the wheel's site-packages, the rest as data under the prefix.
        found = sorted(stage.rglob(f"{PACKAGE}/__init__.py"))
        if len(found) != 1:
            sys.exit(f"{stage}: the CMake install left no package {PACKAGE} there")
        package = found[0].parent
        site = package.parent
        target = Path(self.build_lib) / PACKAGE
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(package, target)
        # A wheel holds no links: a library goes in once, as a file under the name of
        # its link (its soname, which the loader looks for).
        files = [path for path in sorted(stage.rglob("*")) if path.is_file() and site not in path.parents]
        linked = {path.resolve() for path in files if path.is_symlink()}
        data = {}
        for path in files:
            if path.is_symlink() or path not in linked:
                data.setdefault(str(path.parent.relative_to(stage)), []).append(str(path))
        self.distribution.data_files = sorted(data.items())


setup(
    version=project_version(),
    packages=[PACKAGE],
    package_dir={"": "."},
    distclass=BinaryDistribution,
    cmdclass={"build_py": CMakeBuild},
    zip_safe=False,
)
