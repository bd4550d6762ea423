/*
 * Finds what a raw MPEG-4 Part 2 or short-header stream holds and where its pictures lie, by
 * reading headers alone and decoding no picture. The kind that DetectStreamKind reports selects
 * the scan in NextUnitEnd and is handed to ReadHeaders. ReadHeaders must succeed before
 * ReadPicture can answer, because the picture headers are parsed against the VOL fields it leaves
 * in the probe's own decoder state. On failure it leaves a textual reason instead.
 */
#include "StreamProbe.h"

#include <cstring>
#include <new>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "bitstream/VolHeader.h"
#include "bitstream/VopHeader.h"
#include "core/DecoderState.h"

namespace m4v {
namespace {

bool IsStartCodePrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
// Only the top six bits of the third byte count, so 00 00 80 to 00 00 83 all match. Like the
// prefix test it reads three bytes, so callers keep p + 2 below the size.
bool IsShortHeaderMarker(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && (p[2] & 0xFC) == 0x80; }

// Start codes that end the VOP before them: the next VOP, a GOV, user data,
// or a new visual object sequence, visual object, video object or VOL.
bool BeginsNewUnit(uint8_t value) {
    // The last comparison covers two ranges at once: 0x00 to 0x1F are video objects, 0x20 to 0x2F
    // are VOLs.
    return value == 0xB6 || value == 0xB3 || value == 0xB2 || value == 0xB0 || value == 0xB5 || value <= 0x2F;
}

// The first start code prefix at or after p that a start code value
// follows (p + 3 < size), or size. Bytes of value 1 are rare in coded
// data, so the search runs from one to the next.
size_t NextPrefix(const uint8_t* data, size_t size, size_t p) {
    while (p + 3 < size) {
        // The search starts at the earliest place the prefix's third byte can be and leaves out
        // the buffer's last byte, so a hit always has a value byte after it. In the four bytes 00
        // 00 01 B6 with p = 0 it looks at index 2 alone.
        const void* one = std::memchr(data + p + 2, 1, size - 1 - (p + 2));
        if (one == nullptr) return size;
        const size_t q = static_cast<size_t>(static_cast<const uint8_t*>(one) - data) - 2;
        if (data[q] == 0 && data[q + 1] == 0) return q;
        // The next search then starts at q + 3, just behind the 1 that was rejected, so the scan
        // always advances.
        p = q + 1;
    }
    return size;
}

// Pixel aspect ratios of aspect_ratio_info 1..5 (ISO/IEC 14496-2 table 6-12).
constexpr int kAspectRatios[6][2] = {{0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};

// The first user data that names an encoder, as printable text.
void FindEncoderName(const uint8_t* data, size_t size, char (&name)[48]) {
    name[0] = '\0';
    for (size_t p = 0; p + 4 < size; ++p) {
        if (!IsStartCodePrefix(data + p) || data[p + 3] != 0xB2) continue;
        const uint8_t* text = data + p + 4;
        const size_t avail = size - p - 4;
        // The length test comes first, since the loop only guarantees one byte of text and memcmp
        // reads four. User data that names none of the three is passed over and the scan goes on.
        if (avail < 4 || (std::memcmp(text, "XviD", 4) != 0 && std::memcmp(text, "DivX", 4) != 0 &&
                          std::memcmp(text, "Lavc", 4) != 0))
            continue;
        size_t n = 0;
        // At most 47 characters are copied, which leaves room for the terminator. The zero bytes
        // of a following start code end the text as well.
        while (n < avail && n + 1 < sizeof name && text[n] >= 0x20 && text[n] < 0x7F) {
            name[n] = char(text[n]);
            ++n;
        }
        name[n] = '\0';
        return;
    }
}

void Describe(const DecoderState& s, StreamDescription& d) {
    d.width = s.vol.video_object_layer_width;
    d.height = s.vol.video_object_layer_height;
    d.short_video_header = s.vol.short_video_header;
    d.vop_time_increment_resolution = s.vol.short_video_header ? 30000 : s.vol.vop_time_increment_resolution;
    d.fixed_vop_rate = s.vol.short_video_header ? 0 : s.vol.fixed_vop_rate;
    d.fixed_vop_time_increment = s.vol.short_video_header ? 0 : s.vol.fixed_vop_time_increment;
    if (s.vol.short_video_header) {
        d.pixelAspectWidth = 12;  // H.263 pictures have CIF-shaped samples
        d.pixelAspectHeight = 11;
    } else if (s.vol.aspect_ratio_info >= 1 && s.vol.aspect_ratio_info <= 5) {
        d.pixelAspectWidth = kAspectRatios[s.vol.aspect_ratio_info][0];
        d.pixelAspectHeight = kAspectRatios[s.vol.aspect_ratio_info][1];
    } else if (s.vol.aspect_ratio_info == 15 && s.vol.par_width > 0 && s.vol.par_height > 0) {
        d.pixelAspectWidth = s.vol.par_width;
        d.pixelAspectHeight = s.vol.par_height;
    }
    d.interlaced = s.vol.interlaced;
    d.quarter_sample = s.vol.quarter_sample;
    d.obmc_disable = s.vol.obmc_disable;
    d.sprite_enable = s.vol.sprite_enable;
    d.data_partitioned = s.vol.data_partitioned;
    d.reversible_vlc = s.vol.reversible_vlc;
    d.resync_marker_disable = s.vol.resync_marker_disable;
    d.quant_type = s.vol.quant_type;
    d.low_delay = s.vol.low_delay;
    d.video_object_type_indication = s.vol.video_object_type_indication;
    d.userDataEncoder = s.vol.encoder.userDataEncoder;
    d.oldEncoderVersion = s.vol.encoder.oldEncoderVersion;
}

}  // namespace

// The earliest match in the buffer decides. The two patterns cannot both match at one position, as
// their third bytes differ (0x80 to 0x83 against 0x01).
StreamKind DetectStreamKind(const uint8_t* data, size_t size) {
    for (size_t p = 0; p + 2 < size; ++p) {
        if (IsShortHeaderMarker(data + p)) return StreamKind::kShortHeader;
        if (p + 3 < size && IsStartCodePrefix(data + p)) return StreamKind::kMpeg4;
    }
    return StreamKind::kUnknown;
}

// Returns the offset where the next unit begins. Headers in front of a picture belong to its unit,
// so a boundary counts only once a picture was seen: for the codes 20, B2, B6, B6 the unit ends at
// the second B6. A result equal to size means the data ran out, which does not show that the
// picture is complete.
size_t NextUnitEnd(const uint8_t* data, size_t size, size_t start, StreamKind kind, bool* hasPicture) {
    bool picture = false;
    if (kind == StreamKind::kShortHeader) {
        for (size_t p = start; p + 2 < size; ++p) {
            if (!IsShortHeaderMarker(data + p)) continue;
            if (picture) {
                *hasPicture = true;
                return p;
            }
            picture = true;
            // Together with the loop's own step this moves past the three marker bytes.
            p += 2;
        }
    } else if (kind == StreamKind::kMpeg4) {
        for (size_t p = NextPrefix(data, size, start); p < size; p = NextPrefix(data, size, p + 3)) {
            const uint8_t value = data[p + 3];
            if (BeginsNewUnit(value)) {
                if (picture) {
                    *hasPicture = true;
                    return p;
                }
                if (value == 0xB6) picture = true;
            }
        }
    }
    *hasPicture = picture;
    // A start at or beyond the end gives an empty unit instead of an offset that goes backwards.
    return size > start ? size : start;
}

// The allocation may yield null; ReadHeaders and ReadPicture both test for it before using the
// state.
StreamProbe::StreamProbe()
    : state_(new (std::nothrow) DecoderState()), description_{}, reason_("no headers read") {}

StreamProbe::~StreamProbe() { delete state_; }

bool StreamProbe::ReadHeaders(const uint8_t* data, size_t size, StreamKind kind) {
    // The old description goes first, so a failed call leaves no earlier size behind for
    // ReadPicture to accept.
    description_ = StreamDescription{};
    description_.kind = kind;
    description_.profile_and_level_indication = -1;
    if (!state_) {
        reason_ = "out of memory";
        return false;
    }
    if (kind == StreamKind::kUnknown) {
        reason_ = "no MPEG-4 start code or H.263 picture start code found";
        return false;
    }
    *state_ = DecoderState{};
    DecoderState& s = *state_;
    ResetBitstream(s.bs, data, uint32_t(size > UINT32_MAX ? UINT32_MAX : size));
    bool visualObjectSeen = false;
    bool pictureSeen = false;
    int status = kHeaderRefused;
    bool found = false;
    while (!found && NextStartCode(s.bs)) {
        if ((PeekBits(s.bs, 24) & 0xFFFFFC) == 0x000080) {
            // Each short-header picture carries the stream's headers: past
            // one that damage made unreadable, the next may tell them.
            const Bitstream marker = s.bs;
            status = ParseVolHeader(s.bs, s.vo, s.vol, s.shortHeader);
            pictureSeen = true;
            if (status == kOk) {
                found = true;
                break;
            }
            // The failed parse has moved the reader, so it goes back to the marker and then one
            // byte on. Without that byte the search would meet the same marker again and never
            // end.
            s.bs = marker;
            SkipBits(s.bs, 8);
            continue;
        }
        const uint32_t value = GetBits(s.bs, 8);
        if (value == 0xB0) {
            description_.profile_and_level_indication = int(GetBits(s.bs, 8));
        } else if (value == 0xB5 && !visualObjectSeen) {
            // Only the first visual object is parsed; later ones are passed over like other codes.
            visualObjectSeen = true;
            if (ParseVisualObject(s.bs, s.vo) != kOk) {
                reason_ = "the visual object is not video";
                return false;
            }
        } else if (value <= 0x1F) {
            status = ParseVolHeader(s.bs, s.vo, s.vol, s.shortHeader);
            // Set even when the parse failed, so a refused VOL ends the search and its status is
            // reported below, unlike an unreadable short-header picture.
            found = true;
        }
    }
    if (!found && pictureSeen) found = true;  // none readable: the status says why
    if (!found) {
        reason_ = "no video object layer header found";
        return false;
    }
    if (status != kOk) {
        reason_ = "the video object layer header uses tools this decoder does not support, or is malformed";
        return false;
    }
    if (s.vol.video_object_layer_width <= 0 || s.vol.video_object_layer_height <= 0) {
        reason_ = "the video object layer header gives an empty picture size";
        return false;
    }
    Describe(s, description_);
    // This scans the buffer from its start, independently of how far the bit reader got.
    FindEncoderName(data, size, description_.encoder);
    reason_ = "";
    return true;
}

bool StreamProbe::ReadPicture(const uint8_t* data, size_t size, PictureHeader& header) {
    header = PictureHeader{};
    header.govSeconds = -1;
    // Describe fills the width only after headers were accepted, so the width shows here whether
    // the VOL fields can be used.
    if (!state_ || description_.width <= 0) return false;
    DecoderState& s = *state_;
    ResetBitstream(s.bs, data, uint32_t(size > UINT32_MAX ? UINT32_MAX : size));
    if (s.vol.short_video_header) {
        // ParseVopHeader refuses a header the data's end cut short.
        if (!NextShortHeaderPicture(s.bs) || ParseVopHeader(s.bs, s.vol, s.vop, s.shortHeader) != kOk) return false;
        header.codingType = s.vop.vop_coding_type;
        header.coded = 1;
        header.timeIncrement = s.shortHeader.temporal_reference;
        return true;
    }
    while (NextStartCode(s.bs)) {
        const uint32_t value = GetBits(s.bs, 8) & 0xFF;
        if (value == 0xB3) {
            const int hours = int(GetBits(s.bs, 5));
            const int minutes = int(GetBits(s.bs, 6));
            GetBit(s.bs);
            const int seconds = int(GetBits(s.bs, 6));
            // Seconds since midnight: 1 h 2 min 3 s gives 3600 + 120 + 3 = 3723. If several GOVs
            // precede the VOP, the last one stands; -1 means there was none.
            header.govSeconds = hours * 3600 + minutes * 60 + seconds;
        } else if (value == 0xB6) {
            const int status = ParseVopHeader(s.bs, s.vol, s.vop, s.shortHeader);
            if (status == kNotAPicture) {
                // The search goes on, and a later VOP overwrites this. If none follows, the call
                // fails with -1 left here, while a refused VOP header leaves 0.
                header.codingType = -1;
                continue;
            }
            if (status != kOk) {
                header.codingType = 0;
                return false;
            }
            header.codingType = s.vop.vop_coding_type;
            header.coded = s.vop.vop_coded;
            header.moduloTimeBase = s.vop.moduloTimeBaseCount;
            header.timeIncrement = s.vop.vop_time_increment;
            // The field order is passed on only for a coded VOP of an interlaced VOL; otherwise it
            // is reported as 0, whatever the state holds.
            header.topFieldFirst = s.vop.vop_coded && s.vol.interlaced ? s.vop.top_field_first : 0;
            return true;
        }
    }
    return false;
}

}  // namespace m4v
