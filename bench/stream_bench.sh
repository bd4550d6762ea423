#!/usr/bin/env bash
# Whole-stream decoding speed of m4vdec against ffmpeg's decoder, in one run.
#   stream_bench.sh [STREAM_BENCH [OUTDIR]]
# STREAM_BENCH is the m4vdec_stream_bench program (default
# build/bench/m4vdec_stream_bench); OUTDIR keeps the streams between runs
# (default $TMPDIR/m4vdec-bench-streams). MIN_TIME (seconds, default 2) is
# how long each decoder decodes each stream at least; FFMPEG names ffmpeg.
#
# Makes the streams of the table below with ffmpeg's encoders, then decodes
# each with m4vdec (through the library, YUV 4:2:0 output, best of several
# runs) and with `ffmpeg -threads 1 ... -f null -` (best of several runs of
# its -benchmark real time), and prints frames per second of both, their
# ratio (m4vdec / ffmpeg; above 1 means m4vdec is faster), m4vdec's peak
# resident memory and the checksum of its pictures.
set -euo pipefail
set -f  # encoder arguments are words, never file patterns

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/bench/m4vdec_stream_bench}
outdir=${2:-${TMPDIR:-/tmp}/m4vdec-bench-streams}
min_time=${MIN_TIME:-2}
ffmpeg=${FFMPEG:-ffmpeg}
[[ -x "$bench" ]] || { echo "stream_bench.sh: no program $bench (build with -DM4VDEC_BUILD_BENCH=ON)" >&2; exit 1; }
command -v "$ffmpeg" >/dev/null || { echo "stream_bench.sh: ffmpeg not found" >&2; exit 1; }
mkdir -p "$outdir"

# name, pictures, lavfi source, encoder arguments (h263 rows get a .263 file).
streams=(
    "mpeg4_ip_720p      100 testsrc2=size=1280x720:rate=25   -c:v mpeg4 -g 50 -bf 0 -q:v 4"
    "mpeg4_b_qpel_576   100 mandelbrot=size=720x576:rate=25  -c:v mpeg4 -g 50 -bf 2 -q:v 4 -flags +mv4+qpel"
    "mpeg4_noise_576    100 testsrc2=size=720x576:rate=25,noise=alls=6:allf=t  -c:v mpeg4 -g 12 -bf 1 -q:v 3"
    "xvid_gmc_qpel_576  100 mandelbrot=size=720x576:rate=25  -c:v libxvid -g 50 -bf 0 -q:v 4 -gmc 1 -flags +qpel"
    "h263_cif           300 testsrc2=size=352x288:rate=25    -c:v h263 -g 50 -q:v 4"
)

# Makes a stream unless the same settings made it before.
make_stream() {
    local path=$1 frames=$2 source=$3 args=$4 format=$5
    local settings="$frames $source $args"
    if [[ -f "$path" && -f "$path.settings" && "$(cat "$path.settings")" == "$settings" ]]; then return; fi
    # shellcheck disable=SC2086  # args is a list of words
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" \
        $args -f "$format" "$path.part"
    mv "$path.part" "$path"
    echo "$settings" >"$path.settings"
}

# Best frames per second of ffmpeg's single-threaded decoder over runs that
# add up to at least MIN_TIME seconds (and at least three runs).
ffmpeg_fps() {
    local path=$1 format=$2
    local best=0 total=0 runs=0 log rtime frames
    while ((runs < 3)) || awk -v t="$total" -v m="$min_time" 'BEGIN { exit !(t < m) }'; do
        log=$("$ffmpeg" -nostdin -hide_banner -benchmark -threads 1 -f "$format" -i "$path" -f null - 2>&1 | tr '\r' '\n')
        rtime=$(sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' <<<"$log" | tail -1)
        frames=$(sed -n 's/^frame= *\([0-9]*\) .*/\1/p' <<<"$log" | tail -1)
        [[ -n "$rtime" && -n "$frames" ]] || { echo "stream_bench.sh: ffmpeg failed on $path" >&2; return 1; }
        best=$(awk -v b="$best" -v f="$frames" -v t="$rtime" 'BEGIN { r = t > 0 ? f / t : 0; print (r > b ? r : b) }')
        total=$(awk -v a="$total" -v t="$rtime" 'BEGIN { print a + t }')
        runs=$((runs + 1))
    done
    echo "$frames $best"
}

field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

printf '%-18s %-9s %5s %10s %10s %6s %8s %8s  %s\n' stream size pics m4vdec/s ffmpeg/s ratio rss_MB dec_MB checksum
for row in "${streams[@]}"; do
    read -r name frames source args <<<"$row"
    format=m4v
    [[ " $args " == *" -c:v h263 "* ]] && format=h263
    path=$outdir/$name.$([[ $format == h263 ]] && echo 263 || echo m4v)
    make_stream "$path" "$frames" "$source" "$args" "$format"

    ours=$("$bench" --min-time "$min_time" "$path")
    read -r peer_frames peer_fps <<<"$(ffmpeg_fps "$path" "$format")"
    our_fps=$(field best_fps "$ours")
    pictures=$(field pictures "$ours")
    [[ "$pictures" == "$peer_frames" ]] || echo "note: $name: m4vdec returned $pictures pictures, ffmpeg $peer_frames" >&2
    awk -v n="$name" -v s="$(field width "$ours")x$(field height "$ours")" -v p="$pictures" -v o="$our_fps" \
        -v f="$peer_fps" -v r="$(field rss_kb "$ours")" -v d="$(field decoder_rss_kb "$ours")" \
        -v c="$(field checksum "$ours")" \
        'BEGIN { printf "%-18s %-9s %5d %10.1f %10.1f %6.2f %8.1f %8.1f  %s\n", n, s, p, o, f, o / f, r / 1024, d / 1024, c }'
done
