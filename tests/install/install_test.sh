#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the host against the
# installed tree with pkg-config and with find_package, and runs both.
#   install_test.sh BUILD_DIR WORK_DIR STREAM WIDTH HEIGHT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: install_test.sh BUILD_DIR WORK_DIR STREAM WIDTH HEIGHT}
work=${2:?}
stream=${3:?}
width=${4:?}
height=${5:?}
cxx=${CXX:-c++}
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
header=$(find "$prefix" -name CMPEG4Ipp5Dec.h)
pc=$(find "$prefix" -name m4vdec.pc)
[[ -n "$header" && -n "$pc" ]] || { echo "FAIL: installed tree lacks the header or m4vdec.pc"; exit 1; }
[[ -x "$prefix/bin/m4vdec" ]] || { echo "FAIL: installed tree lacks bin/m4vdec"; exit 1; }
libdir=$(dirname "$(find "$prefix" -name 'libm4vdec.so' | head -n1)")
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

echo "== pkg-config"
# The .pc file names the configured prefix; point it at the temporary one.
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs m4vdec)
echo "flags: $flags"
# shellcheck disable=SC2086  # flags is a list of words
"$cxx" -std=c++17 "$here/host.cpp" $flags -o "$work/host-pkgconfig"
"$work/host-pkgconfig" "$stream" "$width" "$height"

echo "== find_package"
cmake -S "$here/project" -B "$work/project" -DCMAKE_PREFIX_PATH="$prefix" > "$work/project-configure.log"
cmake --build "$work/project" > "$work/project-build.log"
"$work/project/host" "$stream" "$width" "$height"
echo "PASS"
