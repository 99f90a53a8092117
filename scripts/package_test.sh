#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scanfx as others adopt it, from a plain build with the tool and the Python module:
#
# - installed into a fresh prefix, bin/scanfx -V runs with a bare environment
#   (env -i), and so does a small consumer program built through pkg-config and one
#   built through find_package(scanfx CONFIG); a parent project with a target named
#   platform builds it with scanfx's sources added by add_subdirectory (the library
#   alone); the prefix's Python package imports;
# - the wheel (pip wheel, offline, reusing the build's extension) installs into a
#   virtual environment, where importlib.metadata knows its version and it imports;
# - no installed library exports a Windows name of the platform's stand-ins;
# - a copy of the sources in another folder, built for /usr, makes the Debian packages
#   (cpack -G DEB), whose names, dependencies and files are checked and whose tool
#   runs from their files; and it builds libscanfx_platform.so with the same bytes as
#   the original sources do in a third folder.
#
#   scripts/package_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
jobs=${SCANFX_JOBS:-$(nproc)}
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(scanfx VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

fail() {
    echo "package test: $*" >&2
    exit 1
}

# expect_output WHAT EXPECTED COMMAND...: COMMAND's standard output is EXPECTED.
expect_output() {
    local what=$1 expected=$2 actual
    shift 2
    actual=$("$@") || fail "$what: exit status $?"
    [ "$actual" = "$expected" ] || fail "$what: printed '$actual', expected '$expected'"
}

echo "== install into a fresh prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
prefix=$(cd "$prefix" && pwd -P)
expect_output "bin/scanfx -V" "scanfx $version" env -i "$prefix/bin/scanfx" -V
pc_dir=$(dirname "$(find "$prefix" -name scanfx.pc)")
libdir=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=libdir scanfx)
colour_dir=$(find "$prefix/share" -name 'sRGB Color Space Profile.icm' -printf '%h\n')
consumer_output="$version 1 100 $colour_dir"

echo "== a consumer through pkg-config"
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++17 -o "$work/consumer-pc" "$root/tests/package/consumer.cpp" \
    $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs scanfx) -Wl,-rpath,"$libdir"
expect_output "consumer built through pkg-config" "$consumer_output" env -i "$work/consumer-pc"

echo "== a consumer through find_package(scanfx CONFIG)"
cmake -S "$root/tests/package" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
expect_output "consumer built through find_package" "$consumer_output" env -i "$work/consumer/consumer"

echo "== the consumer in a parent project that adds scanfx with add_subdirectory"
cmake -S "$root/tests/package/parent" -B "$work/parent" -DSCANFX_SOURCE_DIR="$root" >/dev/null
if cmake --build "$work/parent" --target help | grep -Eq '^\.\.\. (scanfx|_scanfx|host_test)$'; then
    fail "a subproject scanfx builds the tool, the Python module or the tests"
fi
cmake --build "$work/parent" -j "$jobs" --target consumer >/dev/null
expect_output "consumer built in a parent project" "$version 1 100 $(cd "$work/parent" && pwd -P)/scanfx/color/icc" \
    "$work/parent/consumer"

echo "== the Python package from the prefix"
site=$(dirname "$(find "$prefix" -path '*/scanfx/__init__.py')")
expect_output "import scanfx from $prefix" "$version $colour_dir" env -i PYTHONPATH="$(dirname "$site")" \
    "$python" -c 'import scanfx; print(scanfx.__version__, scanfx.colour_directory())'
if readelf -d "$site"/_scanfx*.so | grep -q 'NEEDED.*libsane'; then
    fail "the Python extension links libsane, which only the tool's scanning uses"
fi

echo "== the wheel, into a virtual environment"
SCANFX_BUILD_DIR=$build CMAKE_BUILD_PARALLEL_LEVEL=$jobs "$python" -m pip wheel --quiet --no-build-isolation \
    --no-deps --no-index --wheel-dir "$work/wheels" "$root/python" >/dev/null
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index --no-deps "$work"/wheels/scanfx-"$version"-*.whl
venv=$(cd "$work/venv" && pwd -P)
expect_output "the wheel's package" "$version $version $venv/share/color/icc/scanfx" env -i "$venv/bin/python" -c \
    'import importlib.metadata as m, scanfx; print(m.version("scanfx"), scanfx.__version__, scanfx.colour_directory())'
rm -rf "$root/python/build" "$root/python/scanfx.egg-info"

echo "== no Windows name exported"
windows_names=$(grep -ho 'SYMBOL(\w*)' "$root"/platform/*.h "$root/include/scanfx/colour_setup.h" |
    sed 's/.*(\(.*\))/\1/' | grep -v '^name$' | sort -u)
[ "$(printf '%s\n' "$windows_names" | wc -l)" -ge 20 ] || fail "the stand-ins' names not found in platform/"
while read -r library; do
    if nm -D --defined-only "$library" | awk '{print $3}' | grep -Fxf <(printf '%s\n' "$windows_names"); then
        fail "$library exports the Windows names above"
    fi
done < <(find "$prefix" -name '*.so*' -type f)

echo "== Debian packages from a copy of the sources in another folder"
mkdir "$work/src"
(cd "$root" && git ls-files --cached --others --exclude-standard | while read -r file; do
    [ -f "$file" ] && printf '%s\0' "$file"
done | xargs -0 cp --parents -t "$work/src")
package_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DSCANFX_BUILD_TESTS=OFF
                 -DSCANFX_BUILD_BENCH=OFF -DSCANFX_BUILD_PYTHON=ON)
cmake -S "$work/src" -B "$work/deb" "${package_options[@]}" >/dev/null
cmake --build "$work/deb" -j "$jobs" >/dev/null
(cd "$work/deb" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
lib=./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
# Each package: the files it must hold, and the packages it must depend on ('|' between).
declare -A holds=(
    [libscanfx0]="$lib/libscanfx.so.0|$lib/libscanfx_platform.so.0|./usr/share/color/icc/scanfx/sRGB Color Space Profile.icm"
    [libscanfx-dev]="./usr/include/scanfx/scanfx.h|./usr/include/scanfx/scale_memory.h|./usr/include/scanfx/version.h|$lib/libscanfx.so|$lib/pkgconfig/scanfx.pc|$lib/cmake/scanfx/scanfxConfig.cmake"
    [scanfx]="./usr/bin/scanfx|./usr/share/man/man1/scanfx.1|./usr/share/bash-completion/completions/scanfx"
    [python3-scanfx]="./usr/lib/python3/dist-packages/scanfx/__init__.py"
)
declare -A depends=(
    [libscanfx0]="liblcms2-2"
    [libscanfx-dev]="libscanfx0 (= $version)"
    [scanfx]="libscanfx0 (= $version)|libtiff6|libqpdf29|libsane1"
    [python3-scanfx]="libscanfx0 (= $version)|python3-numpy"
)
for package in "${!holds[@]}"; do
    deb=$work/deb/${package}_${version}_$arch.deb
    [ -f "$deb" ] || fail "cpack made no $(basename "$deb")"
    [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb: not the package $package"
    files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t)
    IFS='|' read -r -a wanted <<< "${holds[$package]}"
    for file in "${wanted[@]}"; do
        printf '%s\n' "$files" | grep -Fxq "$file" || fail "$deb: no $file"
    done
    if printf '%s\n' "$files" | grep -q '^\./usr/share/color/icc/[^/]*[^/]$'; then
        fail "$deb: a file of its own in the shared /usr/share/color/icc"
    fi
    package_depends=", $(dpkg-deb -f "$deb" Depends),"
    IFS='|' read -r -a wanted <<< "${depends[$package]}"
    for dependency in "${wanted[@]}"; do
        [[ $package_depends == *", $dependency"[\ ,]* ]] || fail "$deb: no dependency on $dependency"
    done
    dpkg-deb -x "$deb" "$work/root"
done
expect_output "the packages' tool" "scanfx $version" env -i "$work/root/usr/bin/scanfx" -V
expect_output "the packages' Python module" "$version $work/root/usr/share/color/icc/scanfx" \
    env -i PYTHONPATH="$work/root/usr/lib/python3/dist-packages" "$python" -c \
    'import scanfx; print(scanfx.__version__, scanfx.colour_directory())'
[ "$(dpkg-deb -f "$work/deb/libscanfx-dev_${version}_$arch.deb" Depends)" = "libscanfx0 (= $version)" ] ||
    fail "libscanfx-dev: depends on more than libscanfx0"

echo "== the same sources in another folder build the same bytes"
cmake -S "$root" -B "$work/same" "${package_options[@]}" >/dev/null
cmake --build "$work/same" -j "$jobs" --target scanfx_platform >/dev/null
cmp "$work/deb/platform/libscanfx_platform.so.$version" "$work/same/platform/libscanfx_platform.so.$version" ||
    fail "libscanfx_platform.so differs between $work/src and $root"
echo "package test: installed, consumed, packaged and rebuilt as expected"
