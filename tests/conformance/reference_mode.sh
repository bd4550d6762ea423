#!/usr/bin/env bash
# The intra reference mode on a stream built for it: pictures 0 and k of one
# source are encoded as I+P pairs for several k (long GOP, no B-VOPs, fixed
# quantiser, so every pair starts with the same I-VOP); the spliced stream
# keeps one pair's headers and I-VOP and then every pair's P-VOP, so each
# P-VOP predicts from the I-VOP. Decoded with --reference intra it must match
# ffmpeg's decode of each pair's pictures; with --reference standard (each
# P-VOP predicting from the one before) it must not.
#   reference_mode.sh M4VDEC COMPARE SPLICE OUTDIR
set -euo pipefail
m4vdec=${1:?usage: reference_mode.sh M4VDEC COMPARE SPLICE OUTDIR}
compare=${2:?}
splice=${3:?}
outdir=${4:?}/reference_mode
ffmpeg=${FFMPEG:-ffmpeg}
command -v "$ffmpeg" >/dev/null || { echo "FAIL: $ffmpeg not found (install ffmpeg)"; exit 1; }
rm -rf "$outdir"
mkdir -p "$outdir"

width=176
height=144
picture_bytes=$((width * height * 3 / 2))
pairs=()
expected=$outdir/expected.yuv
: > "$expected"
for k in 1 2 3 5 8 12; do
    pair=$outdir/pair$k.m4v
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=${width}x${height}:rate=25" -vf "select='eq(n\,0)+eq(n\,$k)'" -frames:v 2 \
        -fps_mode passthrough -c:v mpeg4 -g 300 -bf 0 -q:v 4 -f m4v "$pair"
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f m4v -i "$pair" \
        -f rawvideo -pix_fmt yuv420p -fps_mode passthrough "$outdir/pair$k.yuv"
    if ((${#pairs[@]} == 0)); then head -c "$picture_bytes" "$outdir/pair$k.yuv" >> "$expected"; fi
    tail -c "$picture_bytes" "$outdir/pair$k.yuv" >> "$expected"
    pairs+=("$pair")
done
stream=$outdir/spliced.m4v
"$splice" "$stream" "${pairs[@]}"

echo "== --reference intra: every P-VOP from the I-VOP, must match"
"$m4vdec" --reference intra --order display "$stream" -o "$outdir/intra.yuv"
"$compare" "$outdir/intra.yuv" "$expected" "$width" "$height"

echo "== --reference standard: each P-VOP from the previous picture, must differ"
"$m4vdec" --reference standard --order display "$stream" -o "$outdir/standard.yuv"
if "$compare" "$outdir/standard.yuv" "$expected" "$width" "$height" > "$outdir/standard.txt"; then
    echo "FAIL: the standard reference rule gave the pictures of the intra one"
    exit 1
fi
grep "^FAIL" "$outdir/standard.txt"
echo "PASS: intra mode matches, standard mode differs"
