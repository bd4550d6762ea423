#!/usr/bin/env bash
# Plants each fault of a list, one at a time, in a scratch copy of the tree,
# builds it, runs the tests and reports which tests caught the fault. Fails
# when a fault is caught by no test (or cannot be planted). Run it before
# calling a feature done, with faults of that feature added to the list.
#   scripts/plant_faults.sh [FAULT_LIST] [NAME...]
# FAULT_LIST (scripts/faults.txt by default) holds blocks of four lines:
#   name: NAME
#   file: PATH (relative to the tree)
#   find: TEXT (one line, found exactly once in the file)
#   replace: TEXT
# Blocks are separated by blank lines; lines starting with # are comments.
# SCRATCH (default: a temporary directory, removed at the end) keeps the copy
# and its build between runs; CTEST_ARGS narrows the tests (e.g. "-L conformance").
set -uo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
list=${1:-$tree/scripts/faults.txt}
shift || true
declare -A wanted=()
for name in "$@"; do wanted[$name]=1; done
jobs=$(nproc 2>/dev/null || echo 2)
((jobs > 6)) && jobs=6

scratch=${SCRATCH:-}
if [[ -z "$scratch" ]]; then
    scratch=$(mktemp -d /tmp/m4vdec-faults-XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
fi
copy=$scratch/tree
build=$scratch/build
mkdir -p "$copy"
# The working tree as it is, uncommitted changes included.
(cd "$tree" && git ls-files -co --exclude-standard -z | tar --null -T - -cf -) | tar -C "$copy" -xf -
cmake -S "$copy" -B "$build" -DCMAKE_BUILD_TYPE=Release > "$scratch/configure.log" 2>&1 ||
    { echo "configure failed: $scratch/configure.log"; exit 1; }
cmake --build "$build" -j"$jobs" > "$scratch/build.log" 2>&1 || { echo "the unplanted tree does not build"; exit 1; }

names=() files=() finds=() replaces=()
name='' file='' find='' replace=''
flush() {
    if [[ -n "$name" ]]; then
        names+=("$name") files+=("$file") finds+=("$find") replaces+=("$replace")
    fi
    name='' file='' find='' replace=''
}
while IFS= read -r line || [[ -n "$line" ]]; do
    case "$line" in
        '#'*) ;;
        '') flush ;;
        'name: '*) name=${line#name: } ;;
        'file: '*) file=${line#file: } ;;
        'find: '*) find=${line#find: } ;;
        'replace: '*) replace=${line#replace: } ;;
        *) echo "$list: cannot read '$line'"; exit 1 ;;
    esac
done < "$list"
flush

missed=0
for k in "${!names[@]}"; do
    name=${names[$k]}
    if (($# > 0)) && [[ -z "${wanted[$name]:-}" ]]; then continue; fi
    target=$copy/${files[$k]}
    original=$(cat "$target"; printf x)
    original=${original%x}
    rest=${original#*"${finds[$k]}"}
    if [[ "$rest" == "$original" || "$rest" == *"${finds[$k]}"* ]]; then
        printf '%-36s CANNOT PLANT (the text is not in %s exactly once)\n' "$name" "${files[$k]}"
        missed=$((missed + 1))
        continue
    fi
    printf '%s' "${original/"${finds[$k]}"/"${replaces[$k]}"}" > "$target"
    if ! cmake --build "$build" -j"$jobs" > "$scratch/$name.build.log" 2>&1; then
        printf '%-36s CANNOT PLANT (does not build: %s)\n' "$name" "$scratch/$name.build.log"
        missed=$((missed + 1))
    else
        # shellcheck disable=SC2086  # CTEST_ARGS is a list of words
        ctest --test-dir "$build" -j"$jobs" ${CTEST_ARGS:-} > "$scratch/$name.test.log" 2>&1
        caught=$(sed -n '/The following tests FAILED:/,$p' "$scratch/$name.test.log" |
            sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+).*/\1/p')
        if [[ -z "$caught" ]]; then
            printf '%-36s MISSED\n' "$name"
            missed=$((missed + 1))
        else
            printf '%-36s caught by %d: %s\n' "$name" "$(wc -l <<<"$caught")" "$(head -n 6 <<<"$caught" | paste -sd ' ')"
        fi
    fi
    printf '%s' "$original" > "$target"
done
cmake --build "$build" -j"$jobs" > /dev/null 2>&1
((missed == 0))
