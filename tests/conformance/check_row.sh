#!/usr/bin/env bash
# One conformance row: makes the row's stream, decodes it with m4vdec (display
# order, standard reference rule) and with ffmpeg, makes the row's source
# pictures again from its lavfi source, and judges every picture with
# m4vdec_compare: it passes when it agrees with ffmpeg's at 50 dB per plane or
# is no farther from the source than ffmpeg's, and when no block of it is much
# farther from ffmpeg's than the rest unless the source favours us there.
# Rows with a floor in floors.txt must reach it against ffmpeg's pictures
# alone; rows listed in known_failures.txt may fail (the verdict says why).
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
source_pictures=$outdir/$name.source.yuv
rm -f "$ours" "$reference" "$source_pictures"
read -r frames source < <(awk -v n="$name" '$1 == n { print $3, $4 }' "$here/streams.txt")

echo "stream: $stream (${width}x${height}), source $source"
"$ffmpeg" -nostdin -hide_banner -loglevel error -y -f "$format" -i "$stream" \
    -f rawvideo -pix_fmt yuv420p -fps_mode passthrough "$reference"
"$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" \
    -f rawvideo -pix_fmt yuv420p -fps_mode passthrough "$source_pictures"
if ! "$m4vdec" --order display --reference standard "$stream" -o "$ours"; then
    echo "FAIL: m4vdec could not decode $stream"
    exit 1
fi
# A floor in floors.txt holds the row to ffmpeg's pictures alone.
floor=$(awk -v n="$name" '$1 == n { print $2 }' "$here/floors.txt")
known=$(awk -v n="$name" '$1 == "row" && $2 == n { $1 = $2 = ""; print substr($0, 3) }' "$here/known_failures.txt")
status=0
if [[ -n "$floor" ]]; then
    "$compare" "$ours" "$reference" "$width" "$height" --min "$floor" --map || status=$?
else
    "$compare" "$ours" "$reference" "$width" "$height" --source "$source_pictures" --map || status=$?
fi
rm -f "$ours" "$reference" "$source_pictures"
if [[ -n "$known" ]]; then
    if ((status == 0)); then
        echo "FAIL: the row passes but is listed in known_failures.txt ($known): remove it from the list"
        exit 1
    fi
    echo "KNOWN FAILURE: $known"
    exit 0
fi
exit "$status"
