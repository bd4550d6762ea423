#!/usr/bin/env bash
# The tool's command line: usage, exit statuses, messages and output files.
#   command_line_test.sh M4VDEC SAMPLE_176x144 WORK_DIR
set -uo pipefail
m4vdec=${1:?usage: command_line_test.sh M4VDEC SAMPLE WORK_DIR}
sample=${2:?}
work=${3:?}
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect STATUS TEXT -- command...: the exit status, and TEXT in its stderr
# (or stdout for status 0).
expect() {
    local status=$1 text=$2
    shift 3
    "$@" > "$work/out" 2> "$work/err"
    local got=$?
    ((got == status)) || fail "'$*' exited $got, expected $status"
    if [[ -n "$text" ]] && ! grep -qF -- "$text" "$work/out" "$work/err"; then
        fail "'$*' did not print '$text'"; cat "$work/err"
    fi
}

expect 0 "usage: m4vdec" -- "$m4vdec" --help
expect 2 "usage: m4vdec" -- "$m4vdec"
expect 2 "no OUTPUT given" -- "$m4vdec" "$sample"
expect 2 "unknown option --bogus" -- "$m4vdec" --bogus "$sample" -o "$work/x.y4m"
expect 2 "--reference takes" -- "$m4vdec" --reference both "$sample" -o "$work/x.y4m"
expect 2 "--order takes" -- "$m4vdec" --order random "$sample" -o "$work/x.y4m"
expect 2 "--padding takes" -- "$m4vdec" --padding edge "$sample" -o "$work/x.y4m"
expect 2 "--frames takes" -- "$m4vdec" --frames many "$sample" -o "$work/x.y4m"
expect 2 "cannot tell the output format" -- "$m4vdec" "$sample" -o "$work/x.avi"
expect 2 "$work/missing.m4v: No such file" -- "$m4vdec" "$work/missing.m4v" -o "$work/x.y4m"
head -c 5000 /dev/urandom | tr -d '\000' > "$work/noise.bin"
expect 2 "$work/noise.bin: no MPEG-4 start code" -- "$m4vdec" "$work/noise.bin" -o "$work/x.y4m"
printf '\000\000\001\262user data only\000\000\001\266' > "$work/novol.m4v"
expect 2 "$work/novol.m4v: no video object layer" -- "$m4vdec" info "$work/novol.m4v"
: > "$work/empty.m4v"
expect 2 "$work/empty.m4v: the file is empty" -- "$m4vdec" "$work/empty.m4v" -o "$work/x.y4m"
expect 2 "a .bmp output needs one %d" -- "$m4vdec" "$sample" -o "$work/frame.bmp"
expect 2 "--max-pixels takes a number of samples above 0, not '0'" -- "$m4vdec" --max-pixels 0 "$sample" -o "$work/x.y4m"
expect 2 "--max-pixels takes a number of samples" -- "$m4vdec" --max-pixels -5 "$sample" -o "$work/x.y4m"
rm -f "$work/x.y4m"
expect 2 "$sample: the picture is 176x144, more than --max-pixels 25343 samples" -- \
    "$m4vdec" --max-pixels 25343 "$sample" -o "$work/x.y4m"
[[ ! -e "$work/x.y4m" ]] || fail "a refused stream left an output file"
expect 0 "" -- "$m4vdec" --max-pixels 25344 --frames 1 "$sample" -o "$work/x.y4m"

expect 0 "size: 176x144" -- "$m4vdec" info "$sample"
grep -q "^pictures: 1 I, 9 P, 0 B, 0 S, 0 uncoded" "$work/out" || fail "info did not count 1 I and 9 P: $(cat "$work/out")"
grep -q "^frame rate: 25/1" "$work/out" || fail "info frame rate: $(grep rate "$work/out")"

picture=$((176 * 144 * 3 / 2))
expect 0 "" -- "$m4vdec" "$sample" -o "$work/out.y4m"
[[ ! -s "$work/err" ]] || fail "progress or messages on a stderr that is not a terminal: $(cat "$work/err")"
head -n1 "$work/out.y4m" | grep -q "^YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg$" || fail "Y4M header: $(head -n1 "$work/out.y4m")"
header=$(head -n1 "$work/out.y4m" | wc -c)
size=$(stat -c %s "$work/out.y4m")
((size == header + 10 * (6 + picture))) || fail "out.y4m is $size bytes, expected 10 pictures"

expect 0 "" -- "$m4vdec" --frames 3 --order decode --reference intra --padding vop --deblock --deinterlace "$sample" -o "$work/out.yuv"
size=$(stat -c %s "$work/out.yuv")
((size == 3 * picture)) || fail "--frames 3 gave $size bytes of I420"

"$m4vdec" "$sample" -o - 2> /dev/null | cmp -s - "$work/out.y4m" || fail "Y4M on standard output differs from the file"

expect 0 "" -- "$m4vdec" --frames 2 "$sample" -o "$work/frame%02d.bmp"
for n in 01 02; do
    [[ -f "$work/frame$n.bmp" ]] || { fail "no frame$n.bmp"; continue; }
    size=$(stat -c %s "$work/frame$n.bmp")
    ((size == 54 + 176 * 3 * 144)) || fail "frame$n.bmp is $size bytes"
    [[ "$(head -c 2 "$work/frame$n.bmp")" == BM ]] || fail "frame$n.bmp has no BM signature"
done
[[ ! -e "$work/frame03.bmp" ]] || fail "--frames 2 wrote a third bitmap"

expect 0 "" -- "$m4vdec" --frames 2 "$sample" -o "$work/frame-%04d.png"
for n in 0001 0002; do
    [[ "$(head -c 8 "$work/frame-$n.png" | od -An -tx1 | tr -d ' ')" == 89504e470d0a1a0a ]] ||
        fail "frame-$n.png is no PNG"
done
[[ ! -e "$work/frame-0003.png" ]] || fail "--frames 2 wrote a third PNG"
expect 2 "a .png output needs one %d" -- "$m4vdec" "$sample" -o "$work/frame.png"

# --start: pictures 5..9 of the ten, by number and by time (25 per second),
# decoded from the I-VOP at picture 0.
tail_bytes=$((5 * picture))
expect 0 "" -- "$m4vdec" "$sample" -o "$work/all.yuv"
for start in 5 00:00:00.200 0.2; do
    expect 0 "" -- "$m4vdec" --start "$start" "$sample" -o "$work/start.yuv"
    tail -c "$tail_bytes" "$work/all.yuv" | cmp -s - "$work/start.yuv" || fail "--start $start is not pictures 5 to 9"
done
expect 0 "" -- "$m4vdec" --start 3 --frames 2 "$sample" -o "$work/start.yuv"
((($(stat -c %s "$work/start.yuv")) == 2 * picture)) || fail "--start 3 --frames 2 did not give two pictures"
expect 0 "" -- "$m4vdec" --start 10 "$sample" -o "$work/start.yuv"
[[ ! -s "$work/start.yuv" ]] || fail "--start past the last picture wrote pictures"
expect 2 "--start takes" -- "$m4vdec" --start 1:2:3:4 "$sample" -o "$work/x.y4m"
expect 2 "--start takes" -- "$m4vdec" --start -3 "$sample" -o "$work/x.y4m"
expect 0 "--start N|HH:MM:SS.mmm" -- "$m4vdec" --help
for option in --output --start --frames --deblock --deinterlace --reference --order --help; do
    "$m4vdec" --help | grep -A3 -e "$option" | grep -q "m4vdec " || fail "--help shows no example of $option"
done

# A damaged picture: 14 zero bits, which no code holds, inside the fifth
# picture. It is concealed, warned about and summed up; --strict makes it
# exit with 3, and a clean stream still exits with 0.
cp "$sample" "$work/damaged.m4v"
fifth=$(LC_ALL=C grep -obUaP '\x00\x00\x01\xb6' "$sample" | sed -n 5p | cut -d: -f1)
printf '\000\003' | dd of="$work/damaged.m4v" bs=1 seek=$((fifth + 40)) conv=notrunc status=none
expect 0 "picture 5 damaged" -- "$m4vdec" --threads 1 "$work/damaged.m4v" -o "$work/d.y4m"
grep -q "1 pictures damaged" "$work/err" || fail "no damage summary: $(cat "$work/err")"
expect 3 "macroblocks concealed" -- "$m4vdec" --strict --threads 1 "$work/damaged.m4v" -o "$work/d.y4m"
expect 0 "" -- "$m4vdec" --strict "$sample" -o "$work/x.y4m"
[[ ! -s "$work/err" ]] || fail "a clean stream printed: $(cat "$work/err")"

# A short-header stream whose first picture header damage made unreadable
# (source format 7): the picture after it stands in for it, so that every
# later one keeps its place, with one decoder and with several.
h263=$(dirname "$0")/../data/h263_qcif_ipp.h263
cp "$h263" "$work/first.h263"
format=$(od -An -tu1 -j4 -N1 "$h263" | tr -d ' ')
printf "\\$(printf %o $((format | 0x1C)))" | dd of="$work/first.h263" bs=1 seek=4 conv=notrunc status=none
"$m4vdec" --threads 1 "$h263" -o "$work/h263.yuv" 2> /dev/null || fail "the clean H.263 stream did not decode"
picture=$((176 * 144 * 3 / 2))
for threads in 1 4; do
    expect 0 "1 access units gave no picture" -- "$m4vdec" --threads $threads "$work/first.h263" -o "$work/first.yuv"
    (($(stat -c %s "$work/first.yuv") == $(stat -c %s "$work/h263.yuv"))) ||
        fail "--threads $threads: not as many pictures as the clean stream"
    cmp -s <(head -c $picture "$work/first.yuv") <(tail -c +$((picture + 1)) "$work/first.yuv" | head -c $picture) ||
        fail "--threads $threads: the first picture is not the second's"
done

# The sample three times over: three copies of the headers, each in front
# of an I-VOP, as encoders repeat them. Damage to the first copy, one that
# makes it unreadable (visual_object_type 5) and one that reads (obmc_disable
# 0), costs no picture: the stream decodes with the copies that agree.
cat "$sample" "$sample" "$sample" > "$work/copies.m4v"
"$m4vdec" --threads 1 "$work/copies.m4v" -o "$work/copies.yuv" 2> /dev/null || fail "the repeated sample did not decode"
flip() {  # flip FILE OFFSET MASK
    local value
    value=$(od -An -tu1 -j"$2" -N1 "$1" | tr -d ' ')
    printf "\\$(printf %o $((value ^ $3)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
cp "$work/copies.m4v" "$work/notvideo.m4v"
flip "$work/notvideo.m4v" 10 0x40
cp "$work/copies.m4v" "$work/obmc.m4v"
flip "$work/obmc.m4v" 28 0x04
head -c 64 "$work/obmc.m4v" > "$work/obmc_headers.m4v"
"$m4vdec" info "$work/obmc_headers.m4v" 2>&1 | grep -q "OBMC: yes" || fail "the flip did not switch OBMC on"
head -c 64 "$work/notvideo.m4v" > "$work/notvideo_headers.m4v"
expect 2 "the visual object is not video" -- "$m4vdec" info "$work/notvideo_headers.m4v"
for damaged in notvideo obmc; do
    for threads in 1 4; do
        "$m4vdec" --threads $threads "$work/$damaged.m4v" -o "$work/$damaged.yuv" 2> /dev/null ||
            fail "$damaged, --threads $threads: refused"
        cmp -s "$work/$damaged.yuv" "$work/copies.yuv" || fail "$damaged, --threads $threads: other pictures"
    done
done

# One flipped bit makes the user data start code of the second copy a VOP
# start code (00 00 01 B2 to B6): its text is no picture, and every picture
# keeps its place.
cp "$work/copies.m4v" "$work/text.m4v"
second=$(LC_ALL=C grep -obUaP '\x00\x00\x01\xb2' "$work/copies.m4v" | sed -n 2p | cut -d: -f1)
flip "$work/text.m4v" $((second + 3)) 0x04
for threads in 1 4; do
    "$m4vdec" --threads $threads "$work/text.m4v" -o "$work/text.yuv" 2> /dev/null || fail "text, --threads $threads: refused"
    cmp -s "$work/text.yuv" "$work/copies.yuv" || fail "text, --threads $threads: other pictures"
done

((failures == 0)) && echo "PASS" || { echo "$failures failures"; exit 1; }
