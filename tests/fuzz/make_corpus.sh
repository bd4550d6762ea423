#!/usr/bin/env bash
# Seeds a corpus for m4vdec_fuzzer from the committed test streams: each
# stream behind a few control bytes (layout, filters, reference mode, unit
# cutting; see OptionsFromControl in StreamFeeder.h).
#   make_corpus.sh OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
outdir=${1:?usage: make_corpus.sh OUTDIR}
mkdir -p "$outdir"
count=0
while IFS= read -r -d '' stream; do
    name=$(basename "$stream")
    for control in 02 15 48 0f 63 8a; do
        { printf "\\x$control"; cat "$stream"; } > "$outdir/${name}_$control"
        count=$((count + 1))
    done
done < <(find "$here/../data" "$here/../../samples" -type f \( -name '*.m4v' -o -name '*.h263' \) -print0)
echo "$count seeds in $outdir"
