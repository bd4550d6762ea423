#!/usr/bin/env bash
# The Windows DLL from a C host: the export table names every C function by
# its plain name, the MSVC-format import library m4vdec.lib names them too,
# and the C host cross-built against that import library gives under wine
# the pictures the native tool gives.
#   windows_host_test.sh WIN32_BUILD_DIR NATIVE_TOOL WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: windows_host_test.sh WIN32_BUILD_DIR NATIVE_TOOL WORK_DIR}" && pwd)
tool=${2:?}
work=${3:?}
functions=(m4vdec_version m4vdec_default_settings m4vdec_open m4vdec_decode m4vdec_flush m4vdec_close
           m4vdec_strerror m4vdec_probe)
rm -rf "$work"
mkdir -p "$work"

dll=$build/m4vdec.dll
lib=$build/m4vdec.lib
[[ -f "$lib" ]] || { echo "FAIL: no MSVC import library $lib (llvm-dlltool missing at configure time?)"; exit 1; }
exports=$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
symbols=$(llvm-nm "$lib")
imports=$(llvm-readobj "$lib")
for f in "${functions[@]}"; do
    grep -Eq "\] $f\$" <<<"$exports" || { echo "FAIL: $dll does not export $f by its plain name"; exit 1; }
    # 32-bit cdecl: the host's compiler calls _f through __imp__f, and the
    # import strips the underscore to find f in the DLL.
    grep -q " __imp__$f\$" <<<"$symbols" || { echo "FAIL: $lib does not name __imp__$f"; exit 1; }
    grep -A3 "Symbol: __imp__$f\$" <<<"$imports" > /dev/null || { echo "FAIL: llvm-readobj finds no $f in $lib"; exit 1; }
done
grep -q "Name type: noprefix" <<<"$imports" || { echo "FAIL: $lib does not import by undecorated names"; exit 1; }
if grep "Name type:" <<<"$imports" | grep -vq noprefix; then
    echo "FAIL: $lib imports some function by a decorated name"
    exit 1
fi
echo "$dll exports, and $lib imports, ${#functions[@]} C functions by plain name"

# The host, built as any C99 host is: the installed header and the import library.
mkdir -p "$work/host"
i686-w64-mingw32-gcc -std=c99 -pedantic -Wall -Wextra -Werror -I "$build/include" "$here/c_host.c" "$lib" \
    -o "$work/host/c_host.exe"
cp "$dll" "$work/host/"

export WINEPREFIX=$work/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
timeout 300 wineboot --init > /dev/null 2>&1 || true
status=0
"$here/c_host_test.sh" "$work/host/c_host.exe" "$tool" "$work/streams" timeout 120 wine || status=$?
wineserver -k 2> /dev/null || true
exit "$status"
