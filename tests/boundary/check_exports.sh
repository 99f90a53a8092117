#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the shared library's dynamic symbol table (defined symbols) with the
# expected list: for libscanfx.so the C functions and the members, tables and type
# information of the three exported classes, nothing internal.
set -euo pipefail
library=$1
expected=$2
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sort -u)
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
    echo "exports of $library differ from $expected" >&2
    exit 1
fi
echo "exports of $library: $(printf '%s\n' "$actual" | wc -l) symbols as expected"
