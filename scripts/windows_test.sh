#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows target's test: cross-builds scanfx.dll, its plain-level test DLL and
# host.exe (windows/build.sh, which also checks both DLLs' exports and imports), has
# the Linux library write the reference outputs of Scale, and runs host.exe under
# 32-bit Wine with no display, once over scanfx.dll (the processor's CPU level) and
# once over plain/scanfx.dll (the plain kernels, fixed when it was built), so that
# both levels' bytes are compared with Linux's. Fails when anything differs.
#
#   scripts/windows_test.sh [LINUX_BUILD_DIR [WINDOWS_BUILD_DIR]]
#
# LINUX_BUILD_DIR (default build) is a configured Linux build with the tests; its
# scale_cases and sRGB profile are built here if missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
linux=${1:-build}
out=${2:-build-windows}
jobs=${SCANFX_JOBS:-$(nproc)}

bash scripts/bootstrap.sh windows

echo "== Windows cross build"
SCANFX_JOBS=$jobs bash windows/build.sh "$out"
out=$(cd "$out" && pwd)

echo "== reference outputs from the Linux library"
cmake --build "$linux" -j "$jobs" --target scale_cases scanfx_srgb_profile
"$linux/windows/scale_cases" "$out/scale_cases.bin"
srgb="$linux/color/icc/sRGB Color Space Profile.icm"

echo "== host.exe under Wine"
export WINEPREFIX=$out/wineprefix
export WINEARCH=win32
export WINEDEBUG=-all
# No display, and no offer to install the .NET and HTML runtimes.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    if ! wineboot --init >"$out/wineboot.log" 2>&1; then
        cat "$out/wineboot.log" >&2
        echo "windows_test: cannot create the Wine prefix $WINEPREFIX" >&2
        exit 1
    fi
    wineserver -w
fi
colour_dir="$WINEPREFIX/drive_c/windows/system32/spool/drivers/color"
mkdir -p "$colour_dir"
cp -f "$srgb" "$colour_dir/"
cd "$out"
# Each host.exe loads the scanfx.dll of its own folder, and both read the reference
# outputs from this one.
echo "-- scanfx.dll, at the processor's CPU level"
wine host.exe
echo "-- plain/scanfx.dll, at the plain CPU level"
wine plain/host.exe
