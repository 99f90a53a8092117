#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix and checks that the installed colour service
# chooses that prefix's ICC folder by default, and that the folder holds the sRGB
# profile; and that the tool's manual page and completion are installed.
set -euo pipefail
build=$1
probe=$2
colour_dir=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
library=$(find "$prefix" -name 'libscanfx_platform.so' | head -n 1)
if [ -z "$library" ]; then
    echo "$prefix: no libscanfx_platform.so installed" >&2
    exit 1
fi
expected="$(cd "$prefix" && pwd -P)/$colour_dir"
actual=$("$probe" "$library")
if [ "$actual" != "$expected" ]; then
    echo "$library: default colour directory is '$actual', expected '$expected'" >&2
    exit 1
fi
if [ ! -s "$expected/sRGB Color Space Profile.icm" ]; then
    echo "$expected: no sRGB Color Space Profile.icm installed" >&2
    exit 1
fi
if [ ! -f "$prefix/include/scanfx/colour_setup.h" ]; then
    echo "$prefix/include/scanfx: colour_setup.h not installed" >&2
    exit 1
fi
# The tool's manual page and bash completion, made from its option tables.
for file in share/man/man1/scanfx.1 share/bash-completion/completions/scanfx; do
    if [ ! -s "$prefix/$file" ]; then
        echo "$prefix/$file: not installed" >&2
        exit 1
    fi
done
echo "installed colour directory: $actual"
