#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and testing scanfx needs. Idempotent and
# quick when everything is there; must run as root (or with sudo) on a fresh machine.
#
#   bootstrap.sh           the Linux build, tests, benchmarks and fuzz targets
#   bootstrap.sh main      only what building the library and the tool takes (the
#                          main job): compiler, CMake, Little CMS 2, libtiff, libpng,
#                          libjpeg-turbo, libexif, qpdf, libsane, nlohmann-json, libtesseract
#   bootstrap.sh windows   the Windows target: clang 14, lld 16 (whose lld-link numbers
#                          the exports from ordinal 1), the LLVM tools and 32-bit Wine,
#                          which needs the i386 architecture and a fresh package list
#   bootstrap.sh bench     the peers that bench/peers.sh times the tool against (vips,
#                          ImageMagick, Little CMS's tificc), hyperfine to time them,
#                          matplotlib for bench/chart.py; unpaper (and NumPy) for
#                          bench/deskew_peers.py; ocrmypdf with img2pdf and tesseract's
#                          English data for bench/ocr.sh; OpenCV's Python module for
#                          bench/python_bench.py
set -euo pipefail

main_packages=(build-essential cmake pkg-config liblcms2-dev libtiff-dev libpng-dev libjpeg62-turbo-dev libexif-dev
               libdivide-dev libqpdf-dev libsane-dev nlohmann-json3-dev libtesseract-dev libcpp-httplib-dev)
architecture=""
case "${1:-}" in
windows)
    packages=(clang-14 lld-16 llvm-14 libdivide-dev wine wine32:i386)
    architecture=i386
    ;;
main)
    packages=("${main_packages[@]}")
    ;;
bench)
    packages=(hyperfine libvips-tools imagemagick liblcms2-utils python3-matplotlib unpaper python3-numpy ocrmypdf img2pdf
              tesseract-ocr-eng fonts-dejavu-core poppler-utils python3-opencv)
    ;;
*)
    packages=(
        "${main_packages[@]}"
        libgtest-dev libgmock-dev libbenchmark-dev
        libopencv-imgproc-dev
        clang libclang-rt-14-dev
        groff-base
        qpdf poppler-utils python3-pikepdf
        imagemagick libtiff-tools fonts-dejavu-core
        tesseract-ocr-eng tesseract-ocr-osd
        pybind11-dev python3-pybind11 python3-dev python3-numpy python3-dask python3-distributed python3-pytest
        python3-setuptools python3-wheel python3-pip python3-venv python3-mypy dpkg-dev file
        sane-utils
        chromium chromium-driver python3-selenium
    )
    ;;
esac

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
# Another package manager may hold the lock (an unattended upgrade on a fresh machine):
# wait for it rather than fail.
apt_get=($sudo apt-get -o DPkg::Lock::Timeout=600)
if [ -n "$architecture" ] && ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
    # A new architecture's packages are known only after the lists are fetched again.
    $sudo dpkg --add-architecture "$architecture"
    "${apt_get[@]}" update
fi
if ! "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"; then
    "${apt_get[@]}" update
    "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
fi
