#!/usr/bin/env bash
# The C host against the class: for streams with B-VOPs, uncoded VOPs, GMC,
# interlacing, short headers and an odd size, the pictures the C interface
# gives in display order (and in decoding order, and with the other
# settings) must be exactly those the tool gives, which drives the class and
# orders the pictures itself.
#   c_host_test.sh C_HOST TOOL WORK_DIR [RUNNER...]
# RUNNER (for example wine) runs the C host; streams are made with ffmpeg.
set -euo pipefail
host=${1:?usage: c_host_test.sh C_HOST TOOL WORK_DIR [RUNNER...]}
tool=${2:?}
work=${3:?}
shift 3
runner=("$@")
command -v ffmpeg > /dev/null || { echo "FAIL: ffmpeg is needed to make the streams"; exit 1; }
rm -rf "$work"
mkdir -p "$work"

# name|source|encoder options|format
streams=(
    "mpeg4_bframes|testsrc2=size=176x144:rate=25|-c:v mpeg4 -g 12 -bf 2 -q:v 4|m4v"
    "xvid_bframes_nvops|testsrc2=size=176x144:rate=25|-c:v libxvid -g 12 -bf 2 -q:v 4|m4v"
    "xvid_gmc|mandelbrot=size=176x144:rate=25|-c:v libxvid -gmc 1 -bf 1 -q:v 4|m4v"
    "mpeg4_interlaced|testsrc2=size=352x288:rate=25,tinterlace=interleave_top|-c:v mpeg4 -g 12 -bf 1 -flags +ildct+ilme -alternate_scan 1 -q:v 4|m4v"
    "mpeg4_qpel_4mv_odd|testsrc2=size=178x102:rate=25|-c:v mpeg4 -g 12 -bf 1 -flags +mv4+qpel -q:v 4|m4v"
    "h263_qcif|testsrc2=size=176x144:rate=25|-c:v h263 -g 12 -q:v 4|h263"
)
# Settings each stream is decoded with, as the tool and the C host spell them.
settings=(
    ""
    "--order decode"
    "--reference intra"
    "--padding vop"
    "--idct exact"
    "--idct xvid"
    "--deblock --deinterlace"
)

failed=0
for row in "${streams[@]}"; do
    IFS='|' read -r name source options format <<<"$row"
    stream="$work/$name.$format"
    frames=24
    [[ $source == *tinterlace* ]] && frames=48
    # shellcheck disable=SC2086  # options is a list of words
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" -threads 1 $options \
        -f "$format" "$stream"
    for setting in "${settings[@]}"; do
        label="$name ${setting:-(defaults)}"
        # shellcheck disable=SC2086
        "$tool" $setting "$stream" -o "$work/tool.yuv" 2> "$work/tool.log" ||
            { echo "FAIL $label: the tool failed: $(cat "$work/tool.log")"; failed=1; continue; }
        # shellcheck disable=SC2086
        if ! "${runner[@]}" "$host" $setting "$stream" "$work/host.yuv" > "$work/host.log" 2>&1; then
            echo "FAIL $label: the C host failed: $(tail -n 3 "$work/host.log")"
            failed=1
            continue
        fi
        pictures=$(sed -n 's/^pictures \([0-9]*\).*/\1/p' "$work/host.log" | tr -d '\r')
        tool_sum=$(md5sum < "$work/tool.yuv" | cut -d' ' -f1)
        host_sum=$(md5sum < "$work/host.yuv" | cut -d' ' -f1)
        if [[ "$tool_sum" != "$host_sum" || ! -s "$work/host.yuv" ]]; then
            echo "FAIL $label: C host $host_sum ($pictures pictures, $(stat -c %s "$work/host.yuv") bytes)," \
                 "tool $tool_sum ($(stat -c %s "$work/tool.yuv") bytes)"
            failed=1
        else
            echo "ok   $label: $pictures pictures, $host_sum"
        fi
    done
done
((failed == 0)) && echo PASS
exit "$failed"
