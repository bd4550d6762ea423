#!/usr/bin/env bash
# Whole-stream decoding cost of m4vdec against ffmpeg's decoder, as ratios
# from one run.
#   stream_bench.sh [STREAM_BENCH [OUTDIR]]
# STREAM_BENCH is the m4vdec_stream_bench program (default
# build/bench/m4vdec_stream_bench); OUTDIR keeps the streams between runs
# (default $TMPDIR/m4vdec-bench-streams). PAIRS (default 5) is the number of
# paired runs per stream; FFMPEG names ffmpeg; TOOL names the m4vdec tool
# (default: tools/m4vdec next to STREAM_BENCH's build folder).
#
# Makes the streams of the table below with ffmpeg's encoders (one encoder
# thread), then for each stream runs, PAIRS times in turn, m4vdec (the
# library's QEL_Decoder with YUV 4:2:0 output, one decode of the whole
# stream in its own process) and `ffmpeg -threads 1 ... -f null -`, and
# prints the median user CPU seconds of each and the median of the pairs'
# ratios m4vdec / ffmpeg (below 1: m4vdec needs less CPU), then m4vdec's
# frames per second, peak resident memory and the checksum of its pictures
# (a change that keeps the checksums keeps the output).
#
# With a tool that has --threads, tool_bench.sh then times the tool with all
# its threads against ffmpeg with its default threads (wall clock).
set -euo pipefail
set -f  # encoder arguments are words, never file patterns

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/bench/m4vdec_stream_bench}
outdir=${2:-${TMPDIR:-/tmp}/m4vdec-bench-streams}
pairs=${PAIRS:-5}
ffmpeg=${FFMPEG:-ffmpeg}
tool=${TOOL:-$(dirname "$(dirname "$bench")")/tools/m4vdec}
[[ -x "$bench" ]] || { echo "stream_bench.sh: no program $bench (build with -DM4VDEC_BUILD_BENCH=ON)" >&2; exit 1; }
command -v "$ffmpeg" >/dev/null || { echo "stream_bench.sh: ffmpeg not found" >&2; exit 1; }
mkdir -p "$outdir"

# name, pictures, lavfi source, encoder arguments (h263 rows get a .263
# file). The first four are the kinds the single-core target is set for.
streams=(
    "mpeg4_b_qpel_720p  300 testsrc2=size=1280x720:rate=25   -c:v mpeg4 -g 50 -bf 2 -q:v 3 -flags +mv4+qpel"
    "xvid_gmc_b_cif     600 mandelbrot=size=352x288:rate=25  -c:v libxvid -g 50 -bf 2 -q:v 4 -gmc 1"
    "mpeg4_dense_576    200 testsrc2=size=720x576:rate=25,noise=alls=6:allf=t  -c:v mpeg4 -g 50 -bf 2 -q:v 2 -flags +mv4"
    "xvid_qpel_b_576    200 mandelbrot=size=720x576:rate=25  -c:v libxvid -g 50 -bf 2 -q:v 4 -flags +qpel"
    "h263_cif           300 testsrc2=size=352x288:rate=25    -c:v h263 -g 50 -q:v 4"
)

# Makes a stream unless the same settings made it before.
make_stream() {
    local path=$1 frames=$2 source=$3 args=$4 format=$5
    local settings="$frames $source $args"
    if [[ -f "$path" && -f "$path.settings" && "$(cat "$path.settings")" == "$settings" ]]; then return; fi
    # shellcheck disable=SC2086  # args is a list of words
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" \
        $args -threads 1 -f "$format" "$path.part"
    mv "$path.part" "$path"
    echo "$settings" >"$path.settings"
}

# User CPU seconds of one run of the command, its output thrown away.
seconds() {
    local TIMEFORMAT=%U
    { time "$@" >/dev/null 2>&1; } 2>&1
}

median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs A and B in turn PAIRS times; prints the medians of A, B and A/B.
paired() {
    local -a a b
    local ta tb ratios="" as="" bs="" i
    IFS=$'\x1f' read -r -a a <<<"$1"
    IFS=$'\x1f' read -r -a b <<<"$2"
    for ((i = 0; i < pairs; ++i)); do
        ta=$(seconds "${a[@]}")
        tb=$(seconds "${b[@]}")
        as+="$ta"$'\n'
        bs+="$tb"$'\n'
        ratios+=$(awk -v x="$ta" -v y="$tb" 'BEGIN { print (y > 0 ? x / y : 0) }')$'\n'
    done
    echo "$(median <<<"${as%$'\n'}") $(median <<<"${bs%$'\n'}") $(median <<<"${ratios%$'\n'}")"
}

words() { local IFS=$'\x1f'; echo "$*"; }

field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

stream_path() {
    local name=$1 args=$2
    [[ " $args " == *" -c:v h263 "* ]] && { echo "$outdir/$name.263"; return; }
    echo "$outdir/$name.m4v"
}

echo "one core: user CPU seconds, medians of $pairs pairs (m4vdec / ffmpeg -threads 1)"
printf '%-18s %-9s %5s %9s %9s %6s %9s %7s  %s\n' stream size pics m4vdec_s ffmpeg_s ratio m4vdec/s rss_MB checksum
for row in "${streams[@]}"; do
    read -r name frames source args <<<"$row"
    path=$(stream_path "$name" "$args")
    format=m4v
    [[ $path == *.263 ]] && format=h263
    make_stream "$path" "$frames" "$source" "$args" "$format"

    ours=$("$bench" --min-runs 1 --min-time 0 "$path")
    read -r our_s peer_s ratio <<<"$(paired "$(words "$bench" --once "$path")" \
        "$(words "$ffmpeg" -nostdin -threads 1 -f "$format" -i "$path" -f null -)")"
    awk -v n="$name" -v s="$(field width "$ours")x$(field height "$ours")" -v p="$(field pictures "$ours")" \
        -v a="$our_s" -v b="$peer_s" -v r="$ratio" -v f="$(field median_fps "$ours")" \
        -v m="$(field rss_kb "$ours")" -v c="$(field checksum "$ours")" \
        'BEGIN { printf "%-18s %-9s %5d %9.3f %9.3f %6.2f %9.1f %7.1f  %s\n", n, s, p, a, b, r, f, m / 1024, c }'
done

echo
if [[ -x "$tool" ]] && "$tool" --help 2>&1 | grep -q -- '--threads'; then
    echo "every core: the tool with its threads against ffmpeg with its default threads (tool_bench.sh)"
    RUNS=$pairs "$here/tool_bench.sh" "$tool" "$outdir"
else
    echo "every core: skipped ($tool has no --threads)"
fi
