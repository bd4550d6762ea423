#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the hosts (the class's
# in C++, the C interface's in C99) against the installed tree with
# pkg-config and with find_package, and runs them.
#   install_test.sh BUILD_DIR WORK_DIR STREAM WIDTH HEIGHT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: install_test.sh BUILD_DIR WORK_DIR STREAM WIDTH HEIGHT}
work=${2:?}
stream=${3:?}
width=${4:?}
height=${5:?}
cxx=${CXX:-c++}
cc=${CC:-cc}
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
header=$(find "$prefix" -name CMPEG4Ipp5Dec.h)
pc=$(find "$prefix" -name m4vdec.pc)
[[ -n "$header" && -n "$pc" ]] || { echo "FAIL: installed tree lacks the header or m4vdec.pc"; exit 1; }
[[ -f "$(dirname "$header")/m4vdec.h" ]] || { echo "FAIL: installed tree lacks include/m4vdec/m4vdec.h"; exit 1; }
[[ -x "$prefix/bin/m4vdec" ]] || { echo "FAIL: installed tree lacks bin/m4vdec"; exit 1; }
libdir=$(dirname "$(find "$prefix" -name 'libm4vdec.so' | head -n1)")
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

echo "== pkg-config"
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs m4vdec)
echo "flags: $flags"
# shellcheck disable=SC2086  # flags is a list of words
"$cxx" -std=c++17 "$here/host.cpp" $flags -o "$work/host-pkgconfig"
"$work/host-pkgconfig" "$stream" "$width" "$height"

echo "== GetRes and decoding of the peer's streams"
command -v ffmpeg > /dev/null || { echo "FAIL: ffmpeg is needed to make the streams"; exit 1; }
for spec in mpeg4:128x96 mpeg4:176x144 mpeg4:200x120 mpeg4:352x288 mpeg4:1280x720 \
            libxvid:176x144 libxvid:200x120 libxvid:1280x720 h263:128x96 h263:176x144 h263:352x288; do
    codec=${spec%%:*}
    size=${spec#*:}
    format=m4v
    [[ $codec == h263 ]] && format=h263
    out="$work/$codec-$size.$format"
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 3 -c:v "$codec" \
        -f "$format" "$out"
    echo "-- $codec $size"
    "$work/host-pkgconfig" "$out" "${size%x*}" "${size#*x}"
done

echo "== C interface: a C99 host against the installed header, with pkg-config"
# shellcheck disable=SC2086
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$here/../capi/c_host.c" $flags -o "$work/c-host-pkgconfig"
"$here/../capi/c_host_test.sh" "$work/c-host-pkgconfig" "$prefix/bin/m4vdec" "$work/c-host-streams"

echo "== find_package"
cmake -S "$here/project" -B "$work/project" -DCMAKE_PREFIX_PATH="$prefix" > "$work/project-configure.log"
cmake --build "$work/project" > "$work/project-build.log"
"$work/project/host" "$stream" "$width" "$height"
"$work/project/c_host" "$stream" "$work/c-host-cmake.yuv" | tail -n 1
"$prefix/bin/m4vdec" "$stream" -o "$work/tool.yuv"
cmp "$work/c-host-cmake.yuv" "$work/tool.yuv" || { echo "FAIL: the CMake-built C host's pictures differ from the tool's"; exit 1; }
echo "PASS"
