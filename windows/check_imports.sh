#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a DLL imports a function that reads the environment (the C runtime's
# getenv family, kernel32's GetEnvironmentVariable and GetEnvironmentStrings): the
# library reads no environment variable.
set -euo pipefail
dll=$1
readobj=${READOBJ:-llvm-readobj-14}
imports=$("$readobj" --coff-imports "$dll" | awk '/Symbol:/ {print $2}')
if [ -z "$imports" ]; then
    echo "imports of $dll: none read, cannot check them" >&2
    exit 1
fi
found=$(printf '%s\n' "$imports" | grep -E '^_*w?getenv(_s)?$|^_*wgetenv|^_*dupenv|^GetEnvironment' || true)
if [ -n "$found" ]; then
    echo "$dll imports what reads the environment: $(printf '%s' "$found" | tr '\n' ' ')" >&2
    exit 1
fi
echo "imports of $dll: $(printf '%s\n' "$imports" | wc -l) functions, none reading the environment"
