#!/usr/bin/env bash
# One line per conformance row: its label and the verdict of check_row.sh
# (lowest plane PSNR, or the first picture and plane below 50 dB).
#   report.sh BUILD_DIR [NAME...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: report.sh BUILD_DIR [NAME...]}
shift
m4vdec=$build/tools/m4vdec
compare=$build/tests/conformance/m4vdec_compare
outdir=$build/tests/conformance/streams
declare -A wanted=()
for name in "$@"; do wanted[$name]=1; done
failed=0
while read -r name label _; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    if (($# > 0)) && [[ -z "${wanted[$name]:-}" ]]; then continue; fi
    verdict=$("$here/check_row.sh" "$m4vdec" "$compare" "$outdir" "$name" 2>&1 | grep -E '^(PASS|FAIL)' | tail -n 1)
    [[ "$verdict" == PASS* ]] || failed=$((failed + 1))
    printf '%-24s %-8s %s\n' "$name" "$label" "${verdict:-FAIL: no verdict}"
done < "$here/streams.txt"
((failed == 0))
