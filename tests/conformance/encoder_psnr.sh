#!/usr/bin/env bash
# What ffmpeg's mpeg4 encoder meant, without ffmpeg's decoder: the encoder
# reports the luminance PSNR of its own reconstruction of every picture
# against the source (-psnr -vstats_file); m4vdec's pictures must give the
# same figure to the printed 0.01 dB. Checks the rows of streams.txt made by
# that encoder: all of them, those of one label (-L LABEL) or the NAMEs given.
# Rows listed in known_failures.txt for this check may fail.
#   encoder_psnr.sh M4VDEC COMPARE OUTDIR [-L LABEL | NAME...]
set -euo pipefail
set -f  # encoder arguments are words, never file patterns
here=$(cd "$(dirname "$0")" && pwd)
m4vdec=${1:?usage: encoder_psnr.sh M4VDEC COMPARE OUTDIR [NAME...]}
compare=${2:?}
outdir=${3:?}/encoder_psnr
shift 3
ffmpeg=${FFMPEG:-ffmpeg}
ffprobe=${FFPROBE:-ffprobe}
command -v "$ffmpeg" >/dev/null || { echo "FAIL: $ffmpeg not found (install ffmpeg)"; exit 1; }
mkdir -p "$outdir"
label=
if [[ "${1:-}" == -L ]]; then
    label=${2:?}
    shift 2
fi
declare -A wanted=()
for name in "$@"; do wanted[$name]=1; done

failures=0
rows=0
while read -r name row_label frames source args; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    [[ " $args " == *" -c:v mpeg4 "* ]] || continue
    [[ -z "$label" || "$row_label" == "$label" ]] || continue
    if (($# > 0)) && [[ -z "${wanted[$name]:-}" ]]; then continue; fi
    stream=$outdir/$name.m4v
    # shellcheck disable=SC2086  # args is a list of words
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" -threads 1 $args \
        -psnr -vstats_file "$outdir/$name.vstats" -f m4v "$stream"
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" \
        -f rawvideo -pix_fmt yuv420p -fps_mode passthrough "$outdir/$name.source.yuv"
    "$m4vdec" "$stream" -o "$outdir/$name.yuv"
    size=$("$ffprobe" -v error -f m4v -show_entries stream=width,height -of csv=p=0:s=x "$stream")
    # Our luminance PSNR against the source, picture by picture in display order.
    "$compare" "$outdir/$name.yuv" "$outdir/$name.source.yuv" "${size%x*}" "${size#*x}" --min 0 |
        awk '/^frame/ { print $4 }' > "$outdir/$name.ours.txt" || true
    # The encoder's, in coding order: a B-VOP is shown at once, an anchor when
    # the next anchor comes.
    awk '{ for (i = 1; i <= NF; ++i) { if ($i == "PSNR=") p = $(i + 1); if ($i == "type=") t = $(i + 1) }
           if (t == "B") { print p } else { if (held != "") print held; held = p } }
         END { if (held != "") print held }' "$outdir/$name.vstats" > "$outdir/$name.encoder.txt"
    verdict=$(paste "$outdir/$name.ours.txt" "$outdir/$name.encoder.txt" | awk '
        { n++; d = $1 - $2; if (d < 0) d = -d
          if ($1 != $2 && !($1 == "inf" || $2 == "inf") && d > 0.011) { bad++; if (!first) first = n - 1 " (ours " $1 ", encoder " $2 ")" }
          else if (($1 == "inf") != ($2 == "inf")) { bad++; if (!first) first = n - 1 " (ours " $1 ", encoder " $2 ")" } }
        END { if (n == 0) print "FAIL: no pictures"; else if (bad) print "FAIL: " bad " of " n " pictures differ, first " first; else print "PASS: " n " pictures" }')
    if [[ $(wc -l < "$outdir/$name.ours.txt") -ne $(wc -l < "$outdir/$name.encoder.txt") ]]; then
        verdict="FAIL: $(wc -l < "$outdir/$name.ours.txt") pictures decoded, the encoder made $(wc -l < "$outdir/$name.encoder.txt")"
    fi
    known=$(awk -v n="$name" '$1 == "encoder_psnr" && $2 == n { $1 = $2 = ""; print substr($0, 3) }' \
        "$here/known_failures.txt")
    if [[ -n "$known" ]]; then
        if [[ "$verdict" == PASS* ]]; then
            verdict="FAIL: passes but is listed in known_failures.txt ($known): remove it from the list"
        else
            verdict="KNOWN FAILURE: $known ($verdict)"
        fi
    fi
    printf '%-36s %s\n' "$name" "$verdict"
    [[ "$verdict" == PASS* || "$verdict" == KNOWN* ]] || failures=$((failures + 1))
    rows=$((rows + 1))
    rm -f "$outdir/$name.yuv" "$outdir/$name.source.yuv"
done < "$here/streams.txt"
((rows > 0)) || { echo "FAIL: no rows"; exit 1; }
((failures == 0)) && echo "PASS: $rows rows give the encoder's reconstruction"
((failures == 0))
