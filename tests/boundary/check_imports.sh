#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when the shared library takes from another library a function or variable
# that reads the environment (getenv, secure_getenv, environ): the library reads no
# environment variable.
set -euo pipefail
library=$1
imports=$(nm -D --undefined-only "$library" | awk '{print $2}' | sed 's/@.*//' | sort -u)
if [ -z "$imports" ]; then
    echo "imports of $library: none read, cannot check them" >&2
    exit 1
fi
found=$(printf '%s\n' "$imports" | grep -E '^_*(secure_)?getenv$|^_*environ$' || true)
if [ -n "$found" ]; then
    echo "$library imports what reads the environment: $(printf '%s' "$found" | tr '\n' ' ')" >&2
    exit 1
fi
echo "imports of $library: $(printf '%s\n' "$imports" | wc -l) symbols, none reading the environment"
