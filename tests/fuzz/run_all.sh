#!/usr/bin/env bash
# Builds every libFuzzer target of tests/fuzz/targets.txt with clang,
# AddressSanitizer and UBSan, then runs each from its committed seeds for a
# fixed time, as many at once as there are cores. Fails when any target finds
# something (a crash, a sanitizer report, a leak, a timeout, running out of
# memory) or does not build, and names the input that shows it.
#   run_all.sh [SECONDS_PER_TARGET] [BUILD_DIR]     (defaults: 60, build-fuzz)
# FUZZ_JOBS caps how many targets run at once (default: the number of cores).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
build=${2:-build-fuzz}
[[ "$build" = /* ]] || build=$root/$build
jobs=${FUZZ_JOBS:-$(nproc)}

# One run per row: "TARGET SEEDS DICT MAX_LEN LEVEL", LEVEL - for the machine's own.
rows=()
while read -r target seeds dict max_len level; do
    [[ -z "$target" || "$target" == \#* ]] && continue
    rows+=("$target $seeds $dict $max_len ${level:--}")
done < "$here/targets.txt"

mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DM4VDEC_SANITIZE=address,undefined -DM4VDEC_BUILD_FUZZER=ON > "$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
targets=()
for row in "${rows[@]}"; do
    target=${row%% *}
    [[ " ${targets[*]} " == *" $target "* ]] || targets+=("$target")
done
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

# The quarantine keeps freed memory poisoned for 64 MB of later allocations,
# far more than one execution frees; the default 256 MB only adds resident memory.
export ASAN_OPTIONS=quarantine_size_mb=64:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

runs=$build/fuzz-runs
rm -rf "$runs"
mkdir -p "$runs"

# The work folder of a row: the target's name, and the kit level if one is set.
run_name() { if [[ "$5" == - ]]; then echo "$1"; else echo "$1@$5"; fi; }

# run TARGET SEEDS DICT MAX_LEN LEVEL: fuzzes a copy of the seeds; libFuzzer's
# exit status goes to the work folder's "status".
run() {
    local target=$1 seeds=$2 dict=$3 max_len=$4 level=$5
    local work
    work=$runs/$(run_name "$@")
    mkdir -p "$work/corpus"
    cp "$here/seeds/$seeds"/* "$work/corpus/"
    local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
        -print_final_stats=1 -artifact_prefix="$work/")
    [[ "$dict" != - ]] && args+=(-dict="$here/$dict")
    local status=0
    if [[ "$level" == - ]]; then
        "$build/tests/fuzz/$target" "${args[@]}" "$work/corpus" > "$work/log" 2>&1 || status=$?
    else
        M4VDEC_CPU=$level "$build/tests/fuzz/$target" "${args[@]}" "$work/corpus" > "$work/log" 2>&1 || status=$?
    fi
    echo "$status" > "$work/status"
}

names=()
for row in "${rows[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    # shellcheck disable=SC2086  # the row is five words
    run $row &
    # shellcheck disable=SC2086
    names+=("$(run_name $row)")
done
wait

failed=()
for name in "${names[@]}"; do
    status=$(cat "$runs/$name/status")
    log=$runs/$name/log
    stats=$(awk '/^stat::number_of_executed_units/ { n = $2 } /^stat::average_exec_per_sec/ { r = $2 }
                 /^stat::peak_rss_mb/ { m = $2 } END { printf "%s executions, %s/s, peak %s MB", n, r, m }' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 || true)
    if ((status == 0)); then
        echo "$name: $stats, $coverage"
    else
        echo "$name: FAILED (status $status), $stats"
        grep -E 'ERROR|SUMMARY|fault|Test unit written' "$log" | head -n 20 || true
        tail -n 40 "$log"
        failed+=("$name")
    fi
done
if ((${#failed[@]} > 0)); then
    echo "findings in: ${failed[*]} (inputs in $runs/NAME/)"
    exit 1
fi
