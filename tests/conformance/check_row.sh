#!/usr/bin/env bash
# One conformance row: makes the row's stream, decodes it with m4vdec (display
# order, standard reference rule) and with ffmpeg, and compares every plane of
# every picture.
#   check_row.sh M4VDEC COMPARE OUTDIR NAME
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
m4vdec=${1:?usage: check_row.sh M4VDEC COMPARE OUTDIR NAME}
compare=${2:?}
outdir=${3:?}
name=${4:?}
ffmpeg=${FFMPEG:-ffmpeg}
ffprobe=${FFPROBE:-ffprobe}
for tool in "$ffmpeg" "$ffprobe"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool not found (install ffmpeg)"; exit 1; }
done

stream=$("$here/make_streams.sh" "$outdir" "$name")
format=m4v
[[ "$stream" == *.263 ]] && format=h263
size=$("$ffprobe" -v error -f "$format" -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$stream")
width=${size%x*}
height=${size#*x}
ours=$outdir/$name.ours.yuv
reference=$outdir/$name.ffmpeg.yuv
rm -f "$ours" "$reference"

echo "stream: $stream (${width}x${height})"
"$ffmpeg" -nostdin -hide_banner -loglevel error -y -f "$format" -i "$stream" \
    -f rawvideo -pix_fmt yuv420p -fps_mode passthrough "$reference"
if ! "$m4vdec" --order display --reference standard "$stream" -o "$ours"; then
    echo "FAIL: m4vdec could not decode $stream"
    exit 1
fi
floor=$(awk -v n="$name" '$1 == n { print $2 }' "$here/floors.txt")
"$compare" "$ours" "$reference" "$width" "$height" ${floor:+"$floor"}
