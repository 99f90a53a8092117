#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The includes look only down. The tool's layers, lowest first: host/core, host/library,
# host/formats, host/ocr, host/scan, host/serve, host/cli, and host/cli/commands (with
# cli/main.cpp and cli/help.*) on top; a file of one may include its own layer's
# headers and those of the layers below.
# The Python extension (python/src) includes only core, library, formats and ocr. The
# library's folders, platform/, unicode/ and the public headers include nothing of
# host/. Every include of host/ is spelt from the checkout's root, without "..".
# Prints each include that goes up, one line each, and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(core library formats ocr scan serve cli cli/commands)
python_layers=(core library formats ocr)
never_host=(boundary cleanup colour heap scaling platform unicode include)

# The layer of a path under host/ ("host/cli/commands/x.cpp" is cli/commands), or
# nothing when it is in none. The tool's main and the help, made from the commands'
# tables, are built with the commands, on top.
layer_of() {
    local path=${1#host/}
    case "$path" in
    cli/commands/* | cli/main.cpp | cli/help.*) echo cli/commands ;;
    */*) echo "${path%%/*}" ;;
    esac
}

# The rank of layer in the order, or -1 when it is not a layer.
rank_of() {
    local i
    for i in "${!layers[@]}"; do
        if [ "${layers[$i]}" = "$1" ]; then
            echo "$i"
            return
        fi
    done
    echo -1
}

order=$(printf ' < %s' "${layers[@]}")
order=${order# < }
failed=0
refuse() {
    echo "$1: $2" >&2
    failed=1
}

# Every include of the sources in the folders given: "FILE:LINE:HEADER".
includes() {
    find "$@" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.inc' \) -print0 |
        sort -z | xargs -0 -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' |
        sed -E 's/^([^:]*):([0-9]*):[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*)[">].*$/\1:\2:\3/' || true
}

while IFS=: read -r file line header; do
    [ -n "$file" ] || continue
    case "$header" in
    ../* | */../* | ./*) refuse "$file:$line" "includes $header: spell it from the checkout's root" ;;
    esac
    [ "${header#host/}" != "$header" ] || continue
    from=$(layer_of "$file")
    from_rank=$(rank_of "$from")
    if [ "$from_rank" -lt 0 ]; then
        refuse "$file:$line" "is in no layer of host/ (the order: $order)"
        continue
    fi
    to=$(layer_of "$header")
    to_rank=$(rank_of "$to")
    if [ "$to_rank" -lt 0 ]; then
        refuse "$file:$line" "includes $header, which is in no layer of host/ (the order: $order)"
    elif [ "$to_rank" -gt "$from_rank" ]; then
        refuse "$file:$line" "includes $header: $to is above $from (the order: $order)"
    fi
done < <(includes host)

python_order=$(printf ', %s' "${python_layers[@]}")
python_order=${python_order#, }
while IFS=: read -r file line header; do
    [ -n "$file" ] || continue
    case "$header" in
    ../* | */../* | ./*) refuse "$file:$line" "includes $header: spell it from the checkout's root" ;;
    esac
    [ "${header#host/}" != "$header" ] || continue
    to=$(layer_of "$header")
    allowed=0
    for layer in "${python_layers[@]}"; do [ "$to" = "$layer" ] && allowed=1; done
    if [ "$allowed" = 0 ]; then
        refuse "$file:$line" "includes $header: the Python extension includes only host/ $python_order"
    fi
done < <(includes python/src)

while IFS=: read -r file line header; do
    [ -n "$file" ] || continue
    if [ "${header#host/}" != "$header" ]; then
        refuse "$file:$line" "includes $header: the library, platform/, unicode/ and the public headers include nothing of host/"
    fi
done < <(includes "${never_host[@]}")

exit "$failed"
