#!/usr/bin/env bash
# Installs the Debian packages that building and testing scanfx needs. Idempotent and
# quick when everything is there; must run as root (or with sudo) on a fresh machine.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    liblcms2-dev libtiff-dev libpng-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libopencv-imgproc-dev
    libdivide-dev
    clang libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "bootstrap: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
