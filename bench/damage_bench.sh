#!/usr/bin/env bash
# Damage bench: how close each decoder's decodes of damaged streams stay to
# its own decodes of the clean streams, m4vdec against ffmpeg's decoder on the
# same damaged files.
#   damage_bench.sh [BUILD_DIR [OUTDIR]]
# BUILD_DIR holds tools/m4vdec, bench/m4vdec_damage and
# bench/m4vdec_rvlc_streams (configure with -DM4VDEC_BUILD_BENCH=ON; default
# build); OUTDIR keeps streams and decodes (default
# $TMPDIR/m4vdec-damage-bench). SEEDS (default "1 2 3") are the damage
# seeds; FFMPEG names ffmpeg.
#
# Each stream is damaged in 10% and 30% of its pictures (bit flips, bursts
# of bytes, whole packets dropped), each seed once; the score is the global
# luminance PSNR of the damaged decode against the clean decode of the same
# decoder, averaged over the seeds. Pictures a decoder does not give back
# count as black ones.
set -euo pipefail
set -f  # encoder arguments are words, never file patterns

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
outdir=${2:-${TMPDIR:-/tmp}/m4vdec-damage-bench}
seeds=${SEEDS:-1 2 3}
ffmpeg=${FFMPEG:-ffmpeg}
m4vdec=$build/tools/m4vdec
damage=$build/bench/m4vdec_damage
rvlc=$build/bench/m4vdec_rvlc_streams
for program in "$m4vdec" "$damage"; do
    [[ -x "$program" ]] || { echo "damage_bench.sh: no program $program (build with -DM4VDEC_BUILD_BENCH=ON)" >&2; exit 1; }
done
mkdir -p "$outdir"

width=352
height=288
source="testsrc2=size=${width}x${height}:rate=25"
# name, format, resync points (yes/no), encoder arguments; 150 pictures each.
# With data partitioning ffmpeg's packets come out far larger than -ps asks
# (-ps 100 gives two or three packets per P-VOP, as -ps 1000 does without).
streams=(
    "mpeg4_packets      m4v  yes -c:v mpeg4 -g 30 -bf 0 -q:v 4 -ps 1000"
    "mpeg4_partitioned  m4v  yes -c:v mpeg4 -g 30 -bf 0 -q:v 4 -ps 100 -data_partitioning 1 -flags +mv4"
    "mpeg4_b_packets    m4v  yes -c:v mpeg4 -g 30 -bf 2 -q:v 4 -ps 1000"
    "h263_gob           h263 yes -c:v h263 -g 30 -q:v 4 -ps 500"
    "xvid_b_plain       m4v  no  -c:v libxvid -g 30 -bf 2 -q:v 4"
)

ffmpeg_decode() {
    "$ffmpeg" -nostdin -hide_banner -loglevel quiet -threads 1 -f "$2" -i "$1" -fps_mode passthrough \
        -f rawvideo -pix_fmt yuv420p -y "$3" || true
}

m4vdec_decode() {
    "$m4vdec" --threads 1 "$1" -o "$2" 2>/dev/null || true
}

# Average of the first field of the score lines in a file.
average() { awk '{ s += $1; n++ } END { if (n) printf "%.1f", s / n; else print "-" }' "$1"; }

declare -a names formats resync
for row in "${streams[@]}"; do
    read -r name format points args <<<"$row"
    path=$outdir/$name.$format
    if [[ ! -f "$path" || "$(cat "$path.settings" 2>/dev/null)" != "$args" ]]; then
        # shellcheck disable=SC2086  # args is a list of words
        "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v 150 -threads 1 \
            $args -f "$format" "$path"
        echo "$args" >"$path.settings"
    fi
    names+=("$name")
    formats+=("$format")
    resync+=("$points")
done
# Partitioned streams with and without reversible VLCs, from the test
# bitstream writer: ffmpeg's encoders do not write reversible VLCs.
if [[ -x "$rvlc" ]]; then
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v 150 \
        -f rawvideo -pix_fmt yuv420p "$outdir/source.yuv"
    "$rvlc" "$outdir/source.yuv" "$width" "$height" "$outdir/writer_partitioned.m4v" "$outdir/writer_rvlc.m4v"
    for name in writer_partitioned writer_rvlc; do
        names+=("$name")
        formats+=("m4v")
        resync+=("yes")
    done
fi

printf '| stream | damage | resync points | 10%%: m4vdec | 10%%: ffmpeg | 30%%: m4vdec | 30%%: ffmpeg |\n'
printf '|---|---|---|---|---|---|---|\n'
for i in "${!names[@]}"; do
    name=${names[$i]}
    format=${formats[$i]}
    path=$outdir/$name.$format
    m4vdec_decode "$path" "$outdir/$name.clean.m4vdec.yuv"
    ffmpeg_decode "$path" "$format" "$outdir/$name.clean.ffmpeg.yuv"
    for mode in flip burst drop; do
        cells=()
        for fraction in 0.1 0.3; do
            : >"$outdir/scores.m4vdec"
            : >"$outdir/scores.ffmpeg"
            for seed in $seeds; do
                damaged=$outdir/$name.$mode.$fraction.$seed.$format
                "$damage" damage "$path" "$damaged" "$mode" "$fraction" "$seed" >/dev/null
                m4vdec_decode "$damaged" "$outdir/damaged.m4vdec.yuv"
                ffmpeg_decode "$damaged" "$format" "$outdir/damaged.ffmpeg.yuv"
                "$damage" psnr "$width" "$height" "$outdir/$name.clean.m4vdec.yuv" "$outdir/damaged.m4vdec.yuv" \
                    >>"$outdir/scores.m4vdec"
                "$damage" psnr "$width" "$height" "$outdir/$name.clean.ffmpeg.yuv" "$outdir/damaged.ffmpeg.yuv" \
                    >>"$outdir/scores.ffmpeg"
            done
            cells+=("$(average "$outdir/scores.m4vdec") dB" "$(average "$outdir/scores.ffmpeg") dB")
        done
        printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$mode" "${resync[$i]}" "${cells[@]}"
    done
done
