#!/usr/bin/env bash
# --threads: every thread count gives byte for byte the output of one thread,
# on streams whose stretches (I-VOP to I-VOP) are decoded side by side, with
# and without B-VOPs, packed B-VOPs and uncoded placeholders, short headers,
# odd sizes, a start point, a picture limit, decoding order and bitmaps, and
# damage where stretches begin.
#   threads_test.sh M4VDEC WORK_DIR
set -uo pipefail
m4vdec=${1:?usage: threads_test.sh M4VDEC WORK_DIR}
work=${2:?}
ffmpeg=${FFMPEG:-ffmpeg}
command -v "$ffmpeg" >/dev/null || { echo "FAIL: $ffmpeg not found (install ffmpeg)"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

make_file() {  # NAME SOURCE FRAMES ENCODER_ARGS...
    local name=$1 source=$2 frames=$3
    shift 3
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" -threads 1 "$@" \
        "$work/$name" || fail "ffmpeg could not make $name"
}

make_file b2.m4v testsrc2=size=176x144:rate=25 60 -c:v mpeg4 -g 9 -bf 2 -q:v 4 -flags +mv4+qpel
make_file open_gop.m4v testsrc2=size=176x144:rate=25 50 -c:v mpeg4 -g 10 -bf 3 -q:v 5 -ps 300
make_file xvid_packed.avi mandelbrot=size=160x128:rate=25 60 -c:v libxvid -g 12 -bf 2 -q:v 4
make_file gmc.m4v mandelbrot=size=176x144:rate=25 40 -c:v libxvid -gmc 1 -g 10 -bf 1 -q:v 4
make_file h263.h263 testsrc2=size=176x144:rate=25 40 -c:v h263 -g 8 -q:v 5
make_file intra_odd.m4v testsrc2=size=99x61:rate=25 30 -c:v mpeg4 -g 1 -q:v 5
make_file p_only.mp4 testsrc2=size=200x120:rate=25 45 -c:v mpeg4 -g 10 -bf 0 -q:v 4

# same FILE ARGS...: one thread and several give the same bytes.
same() {
    local file=$1
    shift
    local one
    one=$("$m4vdec" --threads 1 "$@" "$work/$file" -o - 2>/dev/null | md5sum) || fail "$file $*: one thread failed"
    [[ "$one" == "d41d8cd98f00b204e9800998ecf8427e  -" ]] && { fail "$file $*: no output"; return; }
    local n many
    for n in 2 3 8; do
        many=$("$m4vdec" --threads "$n" "$@" "$work/$file" -o - 2>/dev/null | md5sum)
        [[ "$many" == "$one" ]] || fail "$file $*: --threads $n differs from --threads 1"
    done
}

for file in b2.m4v open_gop.m4v xvid_packed.avi gmc.m4v h263.h263 intra_odd.m4v p_only.mp4; do
    [[ -f "$work/$file" ]] || continue
    same "$file"
    same "$file" --order decode
    same "$file" --start 23 --frames 11
    same "$file" --reference intra --deblock
done

# Bitmaps take the other output layout.
for n in 1 4; do
    mkdir -p "$work/bmp$n"
    "$m4vdec" --threads "$n" --frames 25 "$work/b2.m4v" -o "$work/bmp$n/f%03d.bmp" || fail "bitmaps with $n threads"
done
diff -r "$work/bmp1" "$work/bmp4" >/dev/null || fail "bitmaps with 4 threads differ from one thread"
[[ $(ls "$work/bmp1" | wc -l) -eq 25 ]] || fail "expected 25 bitmaps"

# A short-header stream whose first picture header damage made unreadable
# (source format 7): the picture after it stands in for it, the rest
# decodes, with every thread count alike.
if [[ -f "$work/h263.h263" ]]; then
    cp "$work/h263.h263" "$work/h263_first.h263"
    format=$(od -An -tu1 -j4 -N1 "$work/h263.h263" | tr -d ' ')
    printf "\\$(printf %o $((format | 0x1C)))" | dd of="$work/h263_first.h263" bs=1 seek=4 conv=notrunc status=none
    same h263_first.h263
    "$m4vdec" --threads 1 "$work/h263.h263" -o "$work/h263.yuv" 2>/dev/null
    "$m4vdec" --threads 4 "$work/h263_first.h263" -o "$work/h263_first.yuv" 2>/dev/null
    clean=$(stat -c %s "$work/h263.yuv")
    first=$(stat -c %s "$work/h263_first.yuv")
    ((first == clean)) || fail "h263_first.h263: $first bytes, expected as many pictures as the clean $clean"
fi

# Xvid repeats its VOL in front of every I-VOP. One of those damaged costs
# with several threads what it costs with one: the stream decodes on.
make_file xvid_vols.m4v testsrc2=size=176x144:rate=25 40 -c:v libxvid -g 10 -bf 1 -q:v 4 -f m4v
if [[ -f "$work/xvid_vols.m4v" ]]; then
    offsets=($(LC_ALL=C grep -obUaP '\x00\x00\x01\x20' "$work/xvid_vols.m4v" | cut -d: -f1))
    if ((${#offsets[@]} < 3)); then
        fail "xvid_vols.m4v should repeat its VOL"
    else
        cp "$work/xvid_vols.m4v" "$work/xvid_bad_vol.m4v"
        printf '\xff\xff\xff\xff\xff\xff' |
            dd of="$work/xvid_bad_vol.m4v" bs=1 seek=$((offsets[2] + 4)) conv=notrunc status=none
        one=$("$m4vdec" --threads 1 "$work/xvid_bad_vol.m4v" -o - 2>/dev/null | wc -c)
        many=$("$m4vdec" --threads 4 "$work/xvid_bad_vol.m4v" -o - 2>/dev/null | wc -c)
        "$m4vdec" --threads 4 "$work/xvid_bad_vol.m4v" -o "$work/bad.y4m" 2>/dev/null ||
            fail "a damaged repeated VOL stops the decoding with 4 threads"
        ((one > 0 && one == many)) || fail "a damaged repeated VOL: $many bytes with 4 threads, $one with one"
    fi
fi

# Damage where a stretch begins: an I-VOP, and the first P-VOP after
# another I-VOP. A fresh decoder object would conceal them otherwise than
# one decoding from the start; the stretch before takes such a stretch over.
make_file damaged_cuts.m4v testsrc2=size=176x144:rate=25 60 -c:v mpeg4 -g 9 -bf 2 -q:v 4 -ps 400 -f m4v
if [[ -f "$work/damaged_cuts.m4v" ]]; then
    vops=($(LC_ALL=C grep -obUaP '\x00\x00\x01\xb6' "$work/damaged_cuts.m4v" | cut -d: -f1))
    intra=()
    predicted=()  # the first P-VOP after each I-VOP
    for o in "${vops[@]}"; do
        type=$(($(od -An -tu1 -j $((o + 4)) -N1 "$work/damaged_cuts.m4v") >> 6))
        ((type == 0)) && intra+=("$o")
        ((type == 1 && ${#predicted[@]} < ${#intra[@]})) && predicted+=("$o")
    done
    if ((${#intra[@]} < 5 || ${#predicted[@]} < 5)); then
        fail "damaged_cuts.m4v should hold five I-VOPs, each with P-VOPs after it"
    else
        # The third I-VOP's data, and that of the first P-VOP after the
        # fifth, much of which is lost: concealment goes on with the motion
        # of the P-VOP before the I-VOP where nothing intact is near.
        printf '\xff\x00\xff\x00' | dd of="$work/damaged_cuts.m4v" bs=1 seek=$((intra[2] + 60)) conv=notrunc status=none
        for v in "${vops[@]}"; do ((v > predicted[4])) && { next_vop=$v; break; }; done
        head -c $((next_vop - predicted[4] - 24)) /dev/zero |
            dd of="$work/damaged_cuts.m4v" bs=1 seek=$((predicted[4] + 20)) conv=notrunc status=none
        warnings=$("$m4vdec" --threads 1 "$work/damaged_cuts.m4v" -o "$work/damaged_cuts.y4m" 2>&1)
        [[ "$warnings" == *" pictures damaged"* ]] || fail "damaged_cuts.m4v should decode with pictures damaged"
        same damaged_cuts.m4v
    fi
fi

for bad in 0 -1 x 300; do
    "$m4vdec" --threads "$bad" "$work/b2.m4v" -o "$work/x.y4m" 2>/dev/null
    [[ $? -eq 2 ]] || fail "--threads $bad should be refused with status 2"
done

if ((failures > 0)); then
    echo "$failures failures"
    exit 1
fi
echo PASS
