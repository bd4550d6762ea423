#!/usr/bin/env bash
# The tool on container files made by ffmpeg's encoders: every picture, in
# display order, as many as ffmpeg's decoder gives, at 50 dB or more per
# plane, and the container's frame rate in the Y4M header.
#   containers_test.sh M4VDEC COMPARE WORK_DIR
set -uo pipefail
m4vdec=${1:?usage: containers_test.sh M4VDEC COMPARE WORK_DIR}
compare=${2:?}
work=${3:?}
ffmpeg=${FFMPEG:-ffmpeg}
for tool in "$ffmpeg" ffprobe; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool not found (install ffmpeg)"; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# make NAME SOURCE FRAMES ENCODER_ARGS...: encodes lavfi SOURCE into $work/NAME.
make_file() {
    local name=$1 source=$2 frames=$3
    shift 3
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" -threads 1 "$@" \
        "$work/$name" || fail "ffmpeg could not make $name"
}

reference() {  # FILE OUT: ffmpeg's pictures as raw I420
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -i "$1" -f rawvideo -pix_fmt yuv420p -fps_mode passthrough "$2" \
        2>/dev/null
}

# check NAME RATE [INFO_TEXT...]: decodes $work/NAME with m4vdec and ffmpeg,
# compares them, checks the Y4M frame rate and lines of `info`.
check() {
    local name=$1 rate=$2
    shift 2
    local file=$work/$name
    [[ -f "$file" ]] || return
    local size
    size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$file")
    reference "$file" "$file.ref.yuv"
    if ! "$m4vdec" "$file" -o "$file.yuv" 2> "$file.err"; then
        fail "$name: m4vdec failed: $(cat "$file.err")"
        return
    fi
    "$compare" "$file.yuv" "$file.ref.yuv" "${size%x*}" "${size#*x}" > "$file.cmp" || fail "$name: $(tail -n 2 "$file.cmp")"
    "$m4vdec" --frames 1 "$file" -o "$file.y4m" 2>/dev/null
    head -n 1 "$file.y4m" | grep -q " F$rate " || fail "$name: Y4M header $(head -n 1 "$file.y4m"), expected F$rate"
    "$m4vdec" info "$file" > "$file.info" 2>&1 || fail "$name: info failed"
    local line
    for line in "$@"; do
        grep -qF -- "$line" "$file.info" || fail "$name: info lacks '$line': $(cat "$file.info")"
    done
    echo "$name: $(tail -n 1 "$file.cmp")"
}

src="testsrc2=size=176x144:rate=15"
# 39 pictures: the encoder's last chunk is then no packed pair without its
# placeholder, which ffmpeg's decoder shows one picture fewer of than m4vdec
# (m4vdec's extra picture is the source's).
make_file xvid_packed.avi "$src" 39 -c:v libxvid -bf 2 -g 12
make_file dx50_unpacked.avi "$src" 40 -c:v mpeg4 -bf 2 -g 12 -vtag DX50
check xvid_packed.avi 15:1 "container: AVI" "FourCC: xvid" "packed B-VOPs: yes" "frame rate: 15/1 (from the container)"
check dx50_unpacked.avi 15:1 "FourCC: DX50" "packed B-VOPs: no" "frames: 40" "evenly spaced times: yes" \
    "encoder: Lavc"

make_file mpeg4.mp4 "testsrc2=size=176x144:rate=25" 30 -c:v mpeg4 -bf 2 -g 10
make_file bframes.mov "testsrc2=size=176x144:rate=30000/1001" 30 -c:v mpeg4 -bf 2 -flags +mv4+qpel
make_file h263.3gp "$src" 30 -c:v h263
make_file mpeg4.3gp "$src" 30 -c:v mpeg4
make_file fragmented.mp4 "testsrc2=size=176x144:rate=25" 30 -c:v mpeg4 -bf 1 -g 8 -movflags frag_keyframe+empty_moov
check mpeg4.mp4 25:1 "container: MP4" "sample entry: mp4v" "frames: 30" "evenly spaced times: yes"
check bframes.mov 30000:1001 "container: QuickTime" "B-VOPs: yes" "quarter-sample: yes"
check h263.3gp 15:1 "container: 3GP" "sample entry: s263" "format: H.263" "duration: 00:00:02.000"
check mpeg4.3gp 15:1 "container: 3GP" "sample entry: mp4v"
check fragmented.mp4 25:1 "frames: 30"
make_file bframes.mkv "testsrc2=size=176x144:rate=25" 30 -c:v mpeg4 -bf 2
make_file xvid.mkv "testsrc2=size=176x144:rate=30000/1001" 30 -c:v libxvid -bf 1
make_file mpeg4.webm "$src" 20 -c:v mpeg4 -f matroska
check bframes.mkv 25:1 "container: Matroska" "codec ID: V_MPEG4/ISO/ASP" "frames: 30" "evenly spaced times: yes"
check xvid.mkv 30000:1001 "encoder: XviD"
check mpeg4.webm 15:1 "frame rate: 15/1 (from the container)"

# The packed AVI split by m4vdec gives the pictures of the same stream
# unpacked by ffmpeg's mpeg4_unpack_bframes into an elementary stream.
if [[ -f "$work/xvid_packed.avi.yuv" ]] &&
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -i "$work/xvid_packed.avi" -c copy \
        -bsf:v mpeg4_unpack_bframes -f m4v "$work/unpacked.m4v"; then
    "$m4vdec" "$work/unpacked.m4v" -o "$work/unpacked.yuv" 2>/dev/null || fail "unpacked.m4v: m4vdec failed"
    cmp -s "$work/unpacked.yuv" "$work/xvid_packed.avi.yuv" || fail "the packed AVI and its unpacked stream differ"
fi

# A damaged index: the AVI's idx1 entries point 16 bytes off from the tenth
# on; the chunks are scanned instead, with a warning, and the pictures stay.
if [[ -f "$work/dx50_unpacked.avi" ]]; then
    cp "$work/dx50_unpacked.avi" "$work/bad_index.avi"
    idx1=$(grep -boa idx1 "$work/bad_index.avi" | tail -n 1 | cut -d: -f1)
    for entry in $(seq 10 20); do
        printf '\x7f' | dd of="$work/bad_index.avi" bs=1 seek=$((idx1 + 8 + entry * 16 + 8)) conv=notrunc status=none
    done
    check bad_index.avi 15:1 "warning: the index does not match the chunks; the chunks were scanned instead"
fi

# --start by picture number and by time: the same pictures as the whole
# decode from there on, decoded from the I-VOP before them.
start_check() {  # NAME PICTURE TIME
    local file=$work/$1 picture=$((176 * 144 * 3 / 2))
    [[ -f "$file.yuv" ]] || return
    local total=$(($(stat -c %s "$file.yuv") / picture))
    tail -c $(((total - $2) * picture)) "$file.yuv" > "$file.tail.yuv"
    for start in "$2" "$3"; do
        "$m4vdec" --start "$start" "$file" -o "$file.start.yuv" 2>/dev/null || fail "$1: --start $start failed"
        cmp -s "$file.tail.yuv" "$file.start.yuv" || fail "$1: --start $start is not pictures $2 to $((total - 1))"
    done
}
start_check bframes.mkv 15 00:00:00.600
start_check mpeg4.mp4 13 0.52
# The encoder left the second and third chunk empty: picture 17 is at 19/15 s.
start_check xvid_packed.avi 17 00:00:01.266

# Field order and pixel aspect ratio in the Y4M header, from the VOL and the container.
header() {  # NAME TEXT
    [[ -f "$work/$1.y4m" ]] || return
    head -n 1 "$work/$1.y4m" | grep -qF -- "$2" || fail "$1: Y4M header $(head -n 1 "$work/$1.y4m") lacks '$2'"
}
make_file top_first.avi "testsrc2=size=176x144:rate=25" 10 -c:v mpeg4 -flags +ildct+ilme -top 1 -alternate_scan 1
make_file bottom_first.mkv "testsrc2=size=176x144:rate=25" 10 -c:v mpeg4 -flags +ildct+ilme -top 0
make_file wide.mp4 "testsrc2=size=176x144:rate=25" 10 -c:v mpeg4 -aspect 16:9
check top_first.avi 25:1 "interlaced: yes (top field first)"
check bottom_first.mkv 25:1 "interlaced: yes (bottom field first)"
check wide.mp4 25:1 "pixel aspect ratio: 16:11"
header top_first.avi " It A1:1 "
header bottom_first.mkv " Ib "
header wide.mp4 " Ip A16:11 "

# Cut short: at a chunk boundary every picture ffmpeg gives; inside a chunk
# every complete one (ffmpeg also shows the damaged last), one warning, exit 0.
for name in xvid_packed.avi dx50_unpacked.avi; do
    file=$work/$name
    [[ -f "$file" ]] || continue
    end=$(ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 "$file" |
        awk -F, 'NR == 25 { print $1 + $2 }')
    head -c "$end" "$file" > "$work/boundary_$name"
    check "boundary_$name" 15:1 "warning: the file is cut short"
    head -c "$((end - 100))" "$file" > "$work/cut_$name"
    cut=$work/cut_$name
    if "$m4vdec" "$cut" -o "$cut.yuv" 2> "$cut.err"; then
        [[ $(grep -c "cut short" "$cut.err") == 1 ]] || fail "cut_$name: not one warning: $(cat "$cut.err")"
        reference "$cut" "$cut.ref.yuv"
        picture=$((176 * 144 * 3 / 2))
        ours=$(($(stat -c %s "$cut.yuv") / picture))
        theirs=$(($(stat -c %s "$cut.ref.yuv") / picture))
        ((ours == theirs || ours == theirs - 1)) || fail "cut_$name: $ours pictures, ffmpeg $theirs"
        # ffmpeg may show the damaged picture, a B-VOP before the last anchor:
        # compare what comes before it.
        head -c $(((ours - 1) * picture)) "$cut.yuv" > "$cut.head.yuv"
        head -c $(((ours - 1) * picture)) "$cut.ref.yuv" > "$cut.ref.head.yuv"
        "$compare" "$cut.head.yuv" "$cut.ref.head.yuv" 176 144 > "$cut.cmp" || fail "cut_$name: $(tail -n 2 "$cut.cmp")"
    else
        fail "cut_$name: exit status $?"
    fi
done

# No MPEG-4 Part 2 or H.263 video: the message names what the file holds.
refuse() {  # NAME TEXT
    local file=$work/$1
    [[ -f "$file" ]] || return
    "$m4vdec" "$file" -o "$work/x.y4m" > /dev/null 2> "$file.err"
    local status=$?
    ((status == 2)) || fail "$1: exit status $status, expected 2"
    grep -qF -- "$2" "$file.err" || fail "$1: message lacks '$2': $(cat "$file.err")"
}
if "$ffmpeg" -hide_banner -encoders 2>/dev/null | grep -q libx264; then
    make_file h264.avi "$src" 5 -c:v libx264
    refuse h264.avi "found: h264"
fi
make_file mjpeg.avi "$src" 3 -c:v mjpeg
refuse mjpeg.avi "found: mjpeg"
make_file mjpeg.mp4 "$src" 3 -c:v mjpeg
refuse mjpeg.mp4 "found: mjpeg"
make_file mjpeg.mkv "$src" 3 -c:v mjpeg
refuse mjpeg.mkv "found: mjpeg"

((failures == 0)) && echo "PASS" || { echo "$failures failures"; exit 1; }
