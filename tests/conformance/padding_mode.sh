#!/usr/bin/env bash
# The tool's padding modes on a stream whose size is not a multiple of 16 and
# whose content moves across the right and bottom edges. By default m4vdec
# pads references from the macroblock-aligned picture, as ffmpeg's decoder
# does; with --padding vop from the VOP's own edge, as ffmpeg does when told
# -bug edge. Each must match its counterpart and not the other one (so the
# stream tells the two rules apart).
#   padding_mode.sh M4VDEC COMPARE OUTDIR
set -euo pipefail
m4vdec=${1:?usage: padding_mode.sh M4VDEC COMPARE OUTDIR}
compare=${2:?}
outdir=${3:?}/padding_mode
ffmpeg=${FFMPEG:-ffmpeg}
command -v "$ffmpeg" >/dev/null || { echo "FAIL: $ffmpeg not found (install ffmpeg)"; exit 1; }
rm -rf "$outdir"
mkdir -p "$outdir"

width=320
height=180
stream=$outdir/stream.m4v
"$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=${width}x${height}:rate=25" \
    -frames:v 40 -threads 1 -c:v mpeg4 -g 300 -bf 0 -q:v 4 -f m4v "$stream"
"$ffmpeg" -nostdin -hide_banner -loglevel error -y -f m4v -i "$stream" -f rawvideo -pix_fmt yuv420p "$outdir/aligned.ffmpeg.yuv"
"$ffmpeg" -nostdin -hide_banner -loglevel error -y -bug edge -f m4v -i "$stream" -f rawvideo -pix_fmt yuv420p \
    "$outdir/vop.ffmpeg.yuv"
"$m4vdec" "$stream" -o "$outdir/default.yuv"
"$m4vdec" --padding aligned "$stream" -o "$outdir/aligned.yuv"
"$m4vdec" --padding vop "$stream" -o "$outdir/vop.yuv"

failures=0
# match OURS REFERENCE WANTED: WANTED is pass or fail. The two rules agree
# with their counterparts above 60 dB and with each other's below 50 dB on
# this stream; 55 dB splits them with room on both sides.
match() {
    local verdict=fail
    "$compare" "$outdir/$1.yuv" "$outdir/$2.ffmpeg.yuv" "$width" "$height" --min 55 > "$outdir/$1-$2.txt" && verdict=pass
    echo "$1 against ffmpeg's $2 padding: $(tail -n 1 "$outdir/$1-$2.txt")"
    [[ "$verdict" == "$3" ]] || { echo "FAIL: expected $3"; failures=$((failures + 1)); }
}
match default aligned pass
match aligned aligned pass
match vop vop pass
match default vop fail
match vop aligned fail
((failures == 0)) && echo "PASS: both padding modes"
((failures == 0))
