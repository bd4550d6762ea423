#!/usr/bin/env bash
# Damage bench: how close each decoder's decodes of damaged streams stay to
# its own decodes of the clean streams, m4vdec against ffmpeg's decoder on the
# same damaged files.
#   damage_bench.sh [BUILD_DIR [OUTDIR]]
# BUILD_DIR holds tools/m4vdec, bench/m4vdec_damage and
# bench/m4vdec_rvlc_streams (configure with -DM4VDEC_BUILD_BENCH=ON; default
# build); OUTDIR keeps streams and damaged streams, one folder per source
# (default $TMPDIR/m4vdec-damage-bench). Environment: SEEDS (default
# "1 2 3 4 5 6 7 8") are the damage seeds, SOURCES (default
# "testsrc2 mandelbrot") the lavfi sources the streams are made from, SIZE
# (default 352x288; whole macroblocks for the writer's streams) their
# picture size, ENCODING (default "standard") the encoder settings ("low":
# lower rates, longer GOPs, quarter samples, Xvid with one B-VOP), MODES
# (default "flip burst drop"; "zero" adds stretches of zeroed bytes), JOBS
# (default the number of cores) the decodes run at once, FFMPEG names ffmpeg.
#
# Each stream is damaged in 10% and 30% of its pictures (bit flips, bursts
# of bytes, whole packets dropped, or the MODES asked for), each seed once;
# the score is the global luminance PSNR of the damaged decode against the
# clean decode of the same decoder, averaged over the seeds. Pictures a decoder does not give back
# count as black ones. Each fraction also gets the difference m4vdec - ffmpeg
# of the two figures shown, and the end tells how the cells stand against
# the goals: with resync points at least 1 dB ahead of ffmpeg, without them
# at most 0.5 dB behind.
set -euo pipefail
set -f  # encoder arguments are words, never file patterns

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
outdir=${2:-${TMPDIR:-/tmp}/m4vdec-damage-bench}
seeds=${SEEDS:-1 2 3 4 5 6 7 8}
sources=${SOURCES:-testsrc2 mandelbrot}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
ffmpeg=${FFMPEG:-ffmpeg}
m4vdec=$build/tools/m4vdec
damage=$build/bench/m4vdec_damage
rvlc=$build/bench/m4vdec_rvlc_streams
for program in "$m4vdec" "$damage"; do
    [[ -x "$program" ]] || { echo "damage_bench.sh: no program $program (build with -DM4VDEC_BUILD_BENCH=ON)" >&2; exit 1; }
done
mkdir -p "$outdir"

size=${SIZE:-352x288}
width=${size%x*}
height=${size#*x}
[[ "$width" =~ ^[0-9]+$ && "$height" =~ ^[0-9]+$ ]] || { echo "damage_bench.sh: SIZE must be WIDTHxHEIGHT, not $size" >&2; exit 1; }
read -r -a modes <<<"${MODES:-flip burst drop}"
for mode in "${modes[@]}"; do
    [[ " flip burst drop zero " == *" $mode "* ]] || { echo "damage_bench.sh: no damage mode $mode" >&2; exit 1; }
done
fractions=(0.1 0.3)
# name, format, resync points (yes/no), encoder arguments; 150 pictures each.
# With data partitioning ffmpeg's packets come out far larger than -ps asks
# (-ps 100 gives two or three packets per P-VOP, as -ps 1000 does without).
case ${ENCODING:-standard} in
standard)
    streams=(
        "mpeg4_packets      m4v  yes -c:v mpeg4 -g 30 -bf 0 -q:v 4 -ps 1000"
        "mpeg4_partitioned  m4v  yes -c:v mpeg4 -g 30 -bf 0 -q:v 4 -ps 100 -data_partitioning 1 -flags +mv4"
        "mpeg4_b_packets    m4v  yes -c:v mpeg4 -g 30 -bf 2 -q:v 4 -ps 1000"
        "h263_gob           h263 yes -c:v h263 -g 30 -q:v 4 -ps 500"
        "xvid_b_plain       m4v  no  -c:v libxvid -g 30 -bf 2 -q:v 4"
    ) ;;
low)
    streams=(
        "mpeg4_packets      m4v  yes -c:v mpeg4 -g 60 -bf 0 -q:v 8 -ps 600"
        "mpeg4_partitioned  m4v  yes -c:v mpeg4 -g 50 -bf 0 -b:v 600k -ps 200 -data_partitioning 1"
        "mpeg4_b_packets    m4v  yes -c:v mpeg4 -g 24 -bf 1 -q:v 3 -ps 800 -flags +mv4+qpel"
        "h263_gob           h263 yes -c:v h263 -g 60 -q:v 8 -ps 300"
        "xvid_b_plain       m4v  no  -c:v libxvid -g 60 -bf 1 -q:v 6 -flags +qpel+mv4"
    ) ;;
*)
    echo "damage_bench.sh: ENCODING must be standard or low, not $ENCODING" >&2
    exit 1 ;;
esac

# The jobs below run in their own shells under xargs.
export ffmpeg m4vdec damage width height

ffmpeg_decode() {
    "$ffmpeg" -nostdin -hide_banner -loglevel quiet -threads 1 -f "$2" -i "$1" -fps_mode passthrough \
        -f rawvideo -pix_fmt yuv420p -y "$3" || true
}

m4vdec_decode() {
    "$m4vdec" --threads 1 "$1" -o "$2" 2>/dev/null || true
}

# Job: the clean decodes of one stream (folder, name, format).
clean_job() {
    rm -f "$1/$2.clean.m4vdec.yuv" "$1/$2.clean.ffmpeg.yuv"  # a decoder that fails leaves none
    m4vdec_decode "$1/$2.$3" "$1/$2.clean.m4vdec.yuv"
    ffmpeg_decode "$1/$2.$3" "$3" "$1/$2.clean.ffmpeg.yuv"
}

# Job: one damaged stream (folder, name, format, mode, fraction, seed),
# decoded by both decoders into files of its own and scored; the score file
# holds m4vdec's line, then ffmpeg's, and appears only when complete.
cell_job() {
    local stem=$1/$2 format=$3
    local base=$stem.$4.$5.$6
    "$damage" damage "$stem.$format" "$base.$format" "$4" "$5" "$6" >/dev/null
    rm -f "$base.m4vdec.yuv" "$base.ffmpeg.yuv"
    m4vdec_decode "$base.$format" "$base.m4vdec.yuv"
    ffmpeg_decode "$base.$format" "$format" "$base.ffmpeg.yuv"
    {
        "$damage" psnr "$width" "$height" "$stem.clean.m4vdec.yuv" "$base.m4vdec.yuv"
        "$damage" psnr "$width" "$height" "$stem.clean.ffmpeg.yuv" "$base.ffmpeg.yuv"
    } >"$base.score.part"
    rm -f "$base.m4vdec.yuv" "$base.ffmpeg.yuv"
    mv "$base.score.part" "$base.score"
}
export -f ffmpeg_decode m4vdec_decode clean_job cell_job

# Runs JOB once per group of N NUL-separated arguments on stdin, JOBS at once.
run_jobs() {
    xargs -0 -n "$2" -P "$jobs" bash -c 'set -euo pipefail; '"$1"' "$@"' "$1"
}

# Rows: folder, name, format, resync points, source.
declare -a dirs names formats resync rowsources
for src in $sources; do
    dir=$outdir/$src
    mkdir -p "$dir"
    lavfi="$src=size=${width}x${height}:rate=25"
    for row in "${streams[@]}"; do
        read -r name format points args <<<"$row"
        path=$dir/$name.$format
        if [[ ! -f "$path" || "$(cat "$path.settings" 2>/dev/null)" != "$lavfi $args" ]]; then
            # shellcheck disable=SC2086  # args is a list of words
            "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$lavfi" -frames:v 150 -threads 1 \
                $args -f "$format" "$path"
            echo "$lavfi $args" >"$path.settings"
        fi
        dirs+=("$dir"); names+=("$name"); formats+=("$format"); resync+=("$points"); rowsources+=("$src")
    done
    # Partitioned streams with and without reversible VLCs, from the test
    # bitstream writer: ffmpeg's encoders do not write reversible VLCs.
    if [[ -x "$rvlc" ]]; then
        "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$lavfi" -frames:v 150 \
            -f rawvideo -pix_fmt yuv420p "$dir/source.yuv"
        "$rvlc" "$dir/source.yuv" "$width" "$height" "$dir/writer_partitioned.m4v" "$dir/writer_rvlc.m4v"
        rm -f "$dir/source.yuv"
        for name in writer_partitioned writer_rvlc; do
            dirs+=("$dir"); names+=("$name"); formats+=("m4v"); resync+=("yes"); rowsources+=("$src")
        done
    fi
done

# The clean decodes first: every damaged decode is scored against one.
for i in "${!names[@]}"; do
    printf '%s\0' "${dirs[$i]}" "${names[$i]}" "${formats[$i]}"
done | run_jobs clean_job 3
for i in "${!names[@]}"; do
    for mode in "${modes[@]}"; do
        for fraction in "${fractions[@]}"; do
            for seed in $seeds; do
                rm -f "${dirs[$i]}/${names[$i]}.$mode.$fraction.$seed.score"
                printf '%s\0' "${dirs[$i]}" "${names[$i]}" "${formats[$i]}" "$mode" "$fraction" "$seed"
            done
        done
    done
done | run_jobs cell_job 6

# Average of the first field of the lines LINE (1 m4vdec, 2 ffmpeg) of the
# score files named on the command line, in the order of the seeds.
average() {
    local line=$1
    shift
    for file in "$@"; do sed -n "${line}p" "$file"; done |
        awk '{ s += $1; n++ } END { if (n) printf "%.1f", s / n; else print "-" }'
}

# One line per cell for the summary: source, stream, damage, resync points,
# m4vdec, difference.
summary=""
printf '| source | stream | damage | resync points | 10%%: m4vdec | 10%%: ffmpeg | 10%%: difference | 30%%: m4vdec | 30%%: ffmpeg | 30%%: difference |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
for i in "${!names[@]}"; do
    for mode in "${modes[@]}"; do
        cells=()
        for fraction in "${fractions[@]}"; do
            files=()
            for seed in $seeds; do
                files+=("${dirs[$i]}/${names[$i]}.$mode.$fraction.$seed.score")
            done
            m=$(average 1 "${files[@]}")
            f=$(average 2 "${files[@]}")
            # The difference of the figures shown, so the table adds up.
            d=$(awk -v m="$m" -v f="$f" 'BEGIN { printf "%+.1f", m - f }')
            cells+=("$m dB" "$f dB" "$d dB")
            summary+="${rowsources[$i]} ${names[$i]} $mode ${resync[$i]} $m $d"$'\n'
        done
        printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
            "${rowsources[$i]}" "${names[$i]}" "$mode" "${resync[$i]}" "${cells[@]}"
    done
done
echo
echo "Seeds: $seeds."
# Per source and over all: the cells against the goals, and what reversible
# VLCs gain m4vdec over the same partitioned streams without them where the
# damage hits inside packets (a dropped packet is the same loss either way).
printf '%s' "$summary" | awk -v sources="$sources" '
    function count(key, d, plain) {
        if (plain) { n[key, "plain"]++; if (d >= -0.5) n[key, "close"]++ }
        else { n[key, "resync"]++; if (d >= 1) n[key, "ahead"]++; else if (d < 0) n[key, "behind"]++ }
    }
    {
        count($1, $6 + 0, $4 == "no"); count("all", $6 + 0, $4 == "no")
        if (($3 == "flip" || $3 == "burst") && ($2 == "writer_rvlc" || $2 == "writer_partitioned")) m[$1, $2, ++seen[$1, $2]] = $5
    }
    END {
        k = split(sources, list, " ")
        if (k > 1) list[++k] = "all"
        for (i = 1; i <= k; i++) {
            s = list[i]
            printf "%s: with resync points %d of %d cells at least 1 dB ahead of ffmpeg, %d ahead by less or level, %d behind;", \
                s, n[s, "ahead"], n[s, "resync"], n[s, "resync"] - n[s, "ahead"] - n[s, "behind"], n[s, "behind"]
            printf " without resync points %d of %d within 0.5 dB of ffmpeg or ahead.\n", n[s, "close"], n[s, "plain"]
        }
        for (i = 1; i <= k; i++) {
            s = list[i]
            if (s == "all" || !seen[s, "writer_rvlc"]) continue
            sum = 0; low = 1e9; high = -1e9
            for (j = 1; j <= seen[s, "writer_rvlc"]; j++) {
                g = m[s, "writer_rvlc", j] - m[s, "writer_partitioned", j]
                sum += g; if (g < low) low = g; if (g > high) high = g
            }
            printf "%s: reversible VLCs gain m4vdec %+.1f dB on average over bit flips and bursts (%+.1f to %+.1f).\n", \
                s, sum / seen[s, "writer_rvlc"], low, high
        }
    }'
