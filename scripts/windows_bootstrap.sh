#!/usr/bin/env bash
# Installs what the Windows target's build and test need on Debian 12: clang 14, lld 16
# (whose lld-link numbers the exports from ordinal 1), the LLVM tools and 32-bit Wine,
# which needs the i386 architecture and a fresh package list. Idempotent and quick when
# everything is there; must run as root (or with sudo).
set -euo pipefail

packages=(clang-14 lld-16 llvm-14 libdivide-dev wine wine32:i386)

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "windows bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
