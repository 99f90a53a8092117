#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The cross build of the Windows target: scanfx.dll for 32-bit Windows (i686, the
# Microsoft ABI) from the library's own sources, with clang and lld-link and no
# Windows SDK: the system functions are declared in the library's platform headers and
# windows/include, and imported through libraries made here from windows/imports/*.def.
# Also builds host.exe, the Windows host test, and beside them in OUTPUT_DIR/plain a
# test DLL that is never shipped: the same objects but for scaling/cpu.cpp, compiled
# with SCANFX_PLAIN_CPU_LEVEL so that it runs the plain kernels on any processor, with
# a copy of host.exe that loads it. Fails when either DLL's exports differ from
# windows/expected_exports.txt, or when either imports a function that reads the
# environment.
#
#   windows/build.sh OUTPUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: windows/build.sh OUTPUT_DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${SCANFX_JOBS:-2}

cxx=clang++-14
link=lld-link-16
dlltool=llvm-dlltool-14
readobj=llvm-readobj-14
for tool in "$cxx" "$link" "$dlltool" "$readobj"; do
    if ! command -v "$tool" >/dev/null; then
        echo "windows/build.sh: $tool not found (run scripts/bootstrap.sh windows)" >&2
        exit 1
    fi
done

# libdivide is header-only; only its header is put on the path, so nothing else of
# the Linux system's headers can be picked up.
third_party=$out/third_party
mkdir -p "$third_party"
cp -f /usr/include/libdivide.h "$third_party/libdivide.h"

# The warnings of the CMake builds, from the list they read, as errors.
mapfile -t warning_flags < <(grep '^-' "$root/cmake/warning_flags.txt")
common_flags=(
    --target=i686-pc-windows-msvc -march=pentium4 -std=c++20 -O2
    -nostdlibinc -isystem "$root/windows/include" -isystem "$third_party"
    -I "$root" -I "$root/include"
    -fexceptions -fcxx-exceptions -fno-ms-compatibility
    "${warning_flags[@]}" -Werror
)
protected_flags=(-fstack-protector-strong)

# The object of a source: its path in the tree, with _ for /, under obj/.
object_of() {
    local relative=${1#"$root"/}
    relative=${relative//\//_}
    echo "$out/obj/${relative%.cpp}.obj"
}

# compile FLAGS... -- SOURCES...: one object per source, $jobs at a time.
compile() {
    local flags=()
    while [ "$1" != "--" ]; do
        flags+=("$1")
        shift
    done
    shift
    mkdir -p "$out/obj"
    local source
    for source in "$@"; do printf '%s\n%s\n' "$source" "$(object_of "$source")"; done |
        xargs -d '\n' -n 2 -P "$jobs" bash -c \
            'source=${*:$#-1:1}; object=${!#}; exec "${@:1:$#-2}" -c "$source" -o "$object"' bash "$cxx" "${flags[@]}"
}

# The library's folders, each with the sources.txt its CMakeLists.txt reads.
library_sources=()
for folder in boundary colour scaling heap; do
    mapfile -t listed < <(grep -v '^#' "$root/$folder/sources.txt")
    library_sources+=("${listed[@]/#/$root/$folder/}")
done

echo "windows: compiling the library"
compile "${common_flags[@]}" "${protected_flags[@]}" -DSCANFX_BUILDING_LIBRARY -- "${library_sources[@]}"

echo "windows: compiling the plain-level test DLL's CPU level"
cpu_object=$(object_of "$root/scaling/cpu.cpp")
plain_cpu_object=$out/obj/plain_level_scaling_cpu.obj
"$cxx" "${common_flags[@]}" "${protected_flags[@]}" -DSCANFX_BUILDING_LIBRARY -DSCANFX_PLAIN_CPU_LEVEL \
    -c "$root/scaling/cpu.cpp" -o "$plain_cpu_object"

echo "windows: compiling the runtime and the host"
runtime=$root/windows/runtime
common_runtime=("$runtime/start_up.cpp" "$runtime/load_config.cpp" "$runtime/long_division.cpp")
compile "${common_flags[@]}" "${protected_flags[@]}" -- "${common_runtime[@]}" "$runtime/dll_entry.cpp" \
    "$runtime/exe_entry.cpp" "$runtime/new_delete.cpp" "$root/windows/host/host.cpp"
# The cookie's own code runs before the cookie is set.
compile "${common_flags[@]}" -fno-stack-protector -- "$runtime/support.cpp"

echo "windows: import libraries"
mkdir -p "$out/lib"
for def in "$root"/windows/imports/*.def; do
    "$dlltool" -m i386 -k -d "$def" -l "$out/lib/$(basename "$def" .def).lib"
done

objects_of() {
    local source
    for source in "$@"; do object_of "$source"; done
}
mapfile -t library_objects < <(objects_of "${library_sources[@]}" "${common_runtime[@]}" "$runtime/support.cpp" \
    "$runtime/dll_entry.cpp" "$runtime/new_delete.cpp")
mapfile -t host_objects < <(objects_of "$root/windows/host/host.cpp" "${common_runtime[@]}" "$runtime/support.cpp" \
    "$runtime/exe_entry.cpp")
link_flags=(/machine:x86 /nodefaultlib /safeseh /opt:ref /dynamicbase /nxcompat /merge:.CRT=.rdata
    /libpath:"$out/lib")

echo "windows: linking scanfx.dll"
"$link" "${link_flags[@]}" /dll /entry:_DllMainCRTStartup /subsystem:windows /out:"$out/scanfx.dll" \
    /implib:"$out/lib/scanfx.lib" "${library_objects[@]}" msvcrt.lib kernel32.lib mscms.lib shlwapi.lib

echo "windows: linking the plain-level test DLL, plain/scanfx.dll"
plain_objects=()
for object in "${library_objects[@]}"; do
    if [ "$object" = "$cpu_object" ]; then plain_objects+=("$plain_cpu_object"); else plain_objects+=("$object"); fi
done
mkdir -p "$out/plain"
"$link" "${link_flags[@]}" /dll /entry:_DllMainCRTStartup /subsystem:windows /out:"$out/plain/scanfx.dll" \
    /implib:"$out/plain/scanfx.lib" "${plain_objects[@]}" msvcrt.lib kernel32.lib mscms.lib shlwapi.lib

echo "windows: linking host.exe"
"$link" "${link_flags[@]}" /entry:mainCRTStartup /subsystem:console /out:"$out/host.exe" "${host_objects[@]}" \
    msvcrt.lib kernel32.lib mscms.lib
cp -f "$out/host.exe" "$out/plain/host.exe"

for dll in "$out/scanfx.dll" "$out/plain/scanfx.dll"; do
    bash "$root/windows/check_exports.sh" "$dll" "$root/windows/expected_exports.txt"
    bash "$root/windows/check_imports.sh" "$dll"
done
