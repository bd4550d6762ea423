#!/usr/bin/env bash
# Wall clock of the m4vdec tool against ffmpeg with its default threads, in
# one run: both decode the same long stream to Y4M on standard output (read
# and thrown away), in turn, several times; prints each median, their ratio
# (m4vdec / ffmpeg; below 1 means m4vdec is faster) and m4vdec's peak memory.
#   tool_bench.sh [M4VDEC [OUTDIR]]
# M4VDEC defaults to build/tools/m4vdec; OUTDIR keeps the streams between runs
# (default $TMPDIR/m4vdec-bench-streams). RUNS (default 5) pairs; THREADS
# (default: every core) is given to m4vdec's --threads; FFMPEG names ffmpeg.
set -euo pipefail
set -f

here=$(cd "$(dirname "$0")" && pwd)
m4vdec=${1:-$here/../build/tools/m4vdec}
outdir=${2:-${TMPDIR:-/tmp}/m4vdec-bench-streams}
runs=${RUNS:-5}
threads=${THREADS:-$(nproc)}
ffmpeg=${FFMPEG:-ffmpeg}
[[ -x "$m4vdec" ]] || { echo "tool_bench.sh: no program $m4vdec" >&2; exit 1; }
command -v "$ffmpeg" >/dev/null || { echo "tool_bench.sh: ffmpeg not found" >&2; exit 1; }
mkdir -p "$outdir"

# name, pictures, lavfi source, encoder arguments.
streams=(
    "mpeg4_b_720p       600 testsrc2=size=1280x720:rate=25   -c:v mpeg4 -bf 2 -q:v 3 -flags +mv4+qpel"
    "xvid_b_576         400 mandelbrot=size=720x576:rate=25  -c:v libxvid -bf 2 -q:v 4 -g 50"
)

make_stream() {
    local path=$1 frames=$2 source=$3 args=$4
    local settings="$frames $source $args"
    if [[ -f "$path" && -f "$path.settings" && "$(cat "$path.settings")" == "$settings" ]]; then return; fi
    # shellcheck disable=SC2086
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" -threads 1 \
        $args -f m4v "$path.part"
    mv "$path.part" "$path"
    echo "$settings" >"$path.settings"
}

# wall SECONDS of one run of a command, its output thrown away.
wall() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-18s %8s %12s %12s %8s %10s\n' stream threads m4vdec_s ffmpeg_s ratio peak_MB
for row in "${streams[@]}"; do
    read -r name frames source args <<<"$row"
    path=$outdir/$name.m4v
    make_stream "$path" "$frames" "$source" "$args"
    ours=() theirs=()
    for ((i = 0; i < runs; ++i)); do
        ours+=("$(wall "$m4vdec" --threads "$threads" "$path" -o -)")
        theirs+=("$(wall "$ffmpeg" -nostdin -hide_banner -loglevel error -i "$path" -f yuv4mpegpipe -)")
    done
    a=$(printf '%s\n' "${ours[@]}" | median)
    b=$(printf '%s\n' "${theirs[@]}" | median)
    peak=$( { /usr/bin/time -f '%M' "$m4vdec" --threads "$threads" "$path" -o - >/dev/null; } 2>&1 | tail -1)
    printf '%-18s %8s %12s %12s %8.2f %10.1f\n' "$name" "$threads" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" \
        "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
done
