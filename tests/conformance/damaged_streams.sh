#!/usr/bin/env bash
# Damaged input: conformance streams with bytes overwritten at random places
# past their headers, or cut short, must decode without a crash (exit status 0,
# or 2 when the damage reaches the headers). Under the sanitizers this also
# catches reads and writes outside any buffer.
#   damaged_streams.sh M4VDEC OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
m4vdec=${1:?usage: damaged_streams.sh M4VDEC OUTDIR}
outdir=${2:?}/damaged
rm -rf "$outdir"
mkdir -p "$outdir"

rows=(intra_packets intra_partitioned intra_interlaced h263_intra_qcif p_mv4_qpel p_partitioned p_interlaced
      h263_p_gob b2 b_interlaced b_mv4_qpel_mpeg_quant xvid_b xvid_gmc_b)
mapfile -t streams < <("$here/make_streams.sh" "$outdir" "${rows[@]}")

# Overwrites `count` bytes of `file` at offsets from `skip` on with bytes
# taken from bash's generator, seeded so every run damages the same bytes.
damage() {
    local file=$1 seed=$2 count=$3 skip=$4 size offset i
    size=$(stat -c %s "$file")
    RANDOM=$seed
    for ((i = 0; i < count; i++)); do
        offset=$((skip + (RANDOM * 32768 + RANDOM) % (size - skip)))
        printf "\\x$(printf %02x $((RANDOM % 256)))" |
            dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
    done
}

failures=0
runs=0
for stream in "${streams[@]}"; do
    name=$(basename "$stream")
    size=$(stat -c %s "$stream")
    variants=()
    for seed in 1 2 3 4 5 6 7 8 9 10; do
        copy=$outdir/flip$seed-$name
        cp "$stream" "$copy"
        damage "$copy" "$seed" $((seed * 3)) 64
        variants+=("$copy")
    done
    for cut in 3 2; do
        copy=$outdir/cut$cut-$name
        head -c $((size * (cut - 1) / cut + 7)) "$stream" > "$copy"
        variants+=("$copy")
    done
    copy=$outdir/headers-$name
    cp "$stream" "$copy"
    damage "$copy" 11 3 4
    variants+=("$copy")
    for variant in "${variants[@]}"; do
        runs=$((runs + 1))
        status=0
        "$m4vdec" "$variant" -o "$outdir/out.yuv" 2> "$outdir/err" || status=$?
        if ((status != 0 && status != 2)); then
            echo "FAIL: $variant: exit status $status"
            head -n 20 "$outdir/err"
            failures=$((failures + 1))
        fi
    done
done
echo "$runs damaged streams decoded, $failures failures"
((failures == 0))
