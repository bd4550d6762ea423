#!/usr/bin/env bash
# Remakes the committed seed corpora of the decoder, C interface and access
# unit targets (tests/fuzz/seeds/decoder, capi, units) with ffmpeg's encoders:
# tiny pictures (a few macroblocks), a few VOPs each, one stream per coding
# tool, each behind a few control bytes (the first byte of every input; see
# OptionsFromControl in StreamFeeder.h, CInterfaceFuzzer.cpp and
# AccessUnitsFuzzer.cpp). Small
# pictures keep each execution short; the fuzzer grows sizes itself, up to
# the target's picture-size limit.
#   make_seeds.sh [SEEDS_DIR]
set -euo pipefail
set -f  # encoder arguments are words, never file patterns
here=$(cd "$(dirname "$0")" && pwd)
seeds=${1:-$here/seeds}
ffmpeg=${FFMPEG:-ffmpeg}
command -v "$ffmpeg" >/dev/null || { echo "make_seeds.sh: ffmpeg not found" >&2; exit 1; }
mkdir -p "$seeds/decoder" "$seeds/capi" "$seeds/units"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, pictures, lavfi source, encoder arguments
while read -r name frames source args; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    format=m4v
    [[ " $args " == *" -c:v h263 "* ]] && format=h263
    # shellcheck disable=SC2086  # args is a list of words
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" \
        -threads 1 $args -f "$format" "$work/$name"
    # Decoder: 0x02 planar output; 0x0e planar, both filters; 0x11 BGR32,
    # standard reference mode; 0x22 planar, length-prefixed units (so the
    # stream itself is cut at random places); 0x40 BGR24 with a size query on
    # every unit; 0x82 FirstDecoder on units with a VOL.
    for control in 02 0e 11 40 82; do
        { printf "\\x$control"; cat "$work/$name"; } > "$seeds/decoder/${name}_$control"
    done
    # C interface: 0x00 the defaults; 0x06 both filters; 0x09 decoding order,
    # intra reference mode; 0x50 padding from the VOP edge, a flush halfway;
    # 0xa0 length-prefixed units, a probe of each.
    for control in 00 06 09 50 a0; do
        { printf "\\x$control"; cat "$work/$name"; } > "$seeds/capi/${name}_$control"
    done
    # Stream probe: 0x00 the detected kind; 0x10 MPEG-4; 0x20 short header.
    for control in 00 10 20; do
        { printf "\\x$control"; cat "$work/$name"; } > "$seeds/units/${name}_$control"
    done
done <<'ROWS'
ipb           6  testsrc2=size=64x48:rate=25                      -c:v mpeg4 -g 4 -bf 2 -q:v 6
mv4_qpel      5  testsrc2=size=64x48:rate=25                      -c:v mpeg4 -g 5 -bf 1 -q:v 6 -flags +mv4+qpel
packets       4  testsrc2=size=64x48:rate=25                      -c:v mpeg4 -g 4 -bf 0 -q:v 6 -ps 60
partitioned   4  testsrc2=size=64x48:rate=25                      -c:v mpeg4 -g 4 -bf 1 -q:v 6 -data_partitioning 1 -ps 80
mpeg_quant    4  testsrc2=size=48x32:rate=25                      -c:v mpeg4 -g 4 -bf 1 -q:v 6 -mpeg_quant 1
interlaced    4  testsrc2=size=64x64:rate=50,tinterlace=interleave_top -c:v mpeg4 -g 4 -bf 1 -q:v 6 -flags +ildct+ilme -alternate_scan 1
odd_size      3  testsrc2=size=40x24:rate=25                      -c:v mpeg4 -g 3 -bf 0 -q:v 6
xvid_gmc      8  testsrc2=size=128x96:rate=25,zoompan=z='1+0.02*on':d=1:s=64x48:fps=25  -c:v libxvid -gmc 1 -bf 1 -g 8 -q:v 6
xvid_qpel     4  testsrc2=size=64x48:rate=25                      -c:v libxvid -flags +qpel -bf 1 -g 4
h263_sqcif    4  testsrc2=size=128x96:rate=25                     -c:v h263 -g 4 -q:v 10
h263_gob      3  testsrc2=size=128x96:rate=25                     -c:v h263 -g 3 -q:v 10 -ps 100
ROWS
for target in decoder capi units; do
    echo "$(find "$seeds/$target" -type f | wc -l) seeds in $seeds/$target," \
        "$(find "$seeds/$target" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }') bytes"
done
