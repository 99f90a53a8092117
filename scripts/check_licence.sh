#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source, script and build file of the checkout names its licence in an SPDX
# line among its first lines (LICENSE holds the text). Outside a git checkout, as in a
# source package, there is nothing to list and the check passes.
set -euo pipefail
cd "$(dirname "$0")/.."
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || exit 0
missing=0
while IFS= read -r path; do
    case "$path" in
    *.cpp | *.h | *.py | *.pyi | *.sh | *.cmake | *.in | *.toml | *.ini | *.js | *.css | *.html | *.def | \
        CMakeLists.txt | */CMakeLists.txt | */sources.txt | .ci/run | windows/include/*) ;;
    *) continue ;;
    esac
    [ -f "$path" ] || continue
    if ! head -n 5 "$path" | grep -q "SPDX-License-Identifier: MIT"; then
        echo "$path: no SPDX-License-Identifier line at its head" >&2
        missing=1
    fi
done < <(git ls-files)
exit "$missing"
