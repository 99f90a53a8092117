#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the export table of a DLL with the expected list: each line an ordinal and
# a name, in ordinal order, and an ordinal base of 1.
set -euo pipefail
dll=$1
expected=$2
readobj=${READOBJ:-llvm-readobj-14}
actual=$("$readobj" --coff-exports "$dll" | awk '/Ordinal:/ {ordinal = $2} /Name:/ {print ordinal, $2}')
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
    echo "exports of $dll differ from $expected" >&2
    exit 1
fi
base=$(llvm-objdump-14 -p "$dll" | awk '/Ordinal base:/ {print $3}')
if [ "$base" != 1 ]; then
    echo "exports of $dll: ordinal base ${base:-missing}, expected 1" >&2
    exit 1
fi
echo "exports of $dll: $(printf '%s\n' "$actual" | wc -l) names at their ordinals, base 1"
