#!/usr/bin/env bash
# Makes the conformance streams of streams.txt with ffmpeg's encoders.
#   make_streams.sh OUTDIR [NAME...]    (all rows when no NAME is given)
# Prints the path of every stream it made. Fails when ffmpeg is missing, a
# NAME is not in the matrix, or an encode fails.
set -euo pipefail
set -f  # encoder arguments are words, never file patterns

here=$(cd "$(dirname "$0")" && pwd)
matrix=$here/streams.txt
outdir=${1:?usage: make_streams.sh OUTDIR [NAME...]}
shift
ffmpeg=${FFMPEG:-ffmpeg}
command -v "$ffmpeg" >/dev/null || { echo "make_streams.sh: ffmpeg not found (install ffmpeg)" >&2; exit 1; }
mkdir -p "$outdir"

declare -A wanted=()
for name in "$@"; do wanted[$name]=1; done

# The file name of a row's stream: .263 for the h263 encoder, .m4v otherwise.
stream_path() {
    local name=$1 args=$2
    if [[ " $args " == *" -c:v h263 "* ]]; then echo "$outdir/$name.263"; else echo "$outdir/$name.m4v"; fi
}

made=0
while read -r name label frames source args; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    if (($# > 0)) && [[ -z "${wanted[$name]:-}" ]]; then continue; fi
    unset "wanted[$name]"
    out=$(stream_path "$name" "$args")
    format=m4v
    [[ "$out" == *.263 ]] && format=h263
    # One encoder thread unless the row says otherwise: the encoder cuts a
    # picture into one video packet per thread, so the default would make a
    # different stream on every machine.
    # shellcheck disable=SC2086  # args is a list of words
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" \
        -threads 1 $args -f "$format" "$out.part"
    mv "$out.part" "$out"
    echo "$out"
    made=$((made + 1))
done < "$matrix"

for name in "${!wanted[@]}"; do
    echo "make_streams.sh: no row named '$name' in $matrix" >&2
    exit 1
done
((made > 0)) || { echo "make_streams.sh: no stream made" >&2; exit 1; }
