#!/usr/bin/env bash
# One line per conformance row: its label and the verdict of check_row.sh
# (lowest plane PSNR against ffmpeg's pictures and the mean PSNR of both
# decodes against the source, or how many pictures fail, or a known failure).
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
    verdict=$("$here/check_row.sh" "$m4vdec" "$compare" "$outdir" "$name" 2>&1 | grep -E '^(PASS|FAIL|KNOWN)' | tail -n 2 | paste -sd ' ')
    [[ "$verdict" == PASS* || "$verdict" == *"KNOWN FAILURE"* ]] || failed=$((failed + 1))
    printf '%-24s %-8s %s\n' "$name" "$label" "${verdict:-FAIL: no verdict}"
done < "$here/streams.txt"
((failed == 0))
