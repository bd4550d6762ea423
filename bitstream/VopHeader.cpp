// VOP header, short-header picture header (the H.263 picture layer carried
// by ISO/IEC 14496-2) and video packet header, for rectangular VOLs.
#include "bitstream/VopHeader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bitstream/BitReader.h"
#include "kit/Status.h"

namespace m4v {
namespace {

// The records a VOP, picture or video packet header parse reads and writes.
struct VopReader {
    // The reader only borrows these records, so it must not outlive the call that builds it.
    // Parsed fields go straight into `vop`, so a refused header can leave it partly updated.
    Bitstream& bs;
    const VolHeader& vol;
    VopHeader& vop;
    // Null in the packet header and trajectory entry points. Only ParseShortHeaderPicture
    // dereferences it, and that is reached only through ParseVopHeader, which passes a real
    // record.
    ShortHeader* shortHeader;
    int numberBits;  // width of macroblock_number
};

// Reads n bits, n possibly 0 (a field whose width comes from a VOL that was
// never accepted).
int32_t Get(VopReader& s, int n) { return n > 0 ? static_cast<int32_t>(GetBits(s.bs, n)) : 0; }

// Consumes the bit whether or not it is set. A marker bit must be 1, so a 0 tells the caller that
// the position or the data is damaged.
bool Marker(VopReader& s) { return GetBit(s.bs) == 1; }

// Counts the one bits up to the terminating zero, which is consumed too: 110 gives 2 and 0 gives
// 0. ReadPacketFields calls it just to move past the field and drops the count.
int32_t ReadModuloTimeBase(VopReader& s) {
    int32_t count = 0;
    while (GetBit(s.bs) == 1) {
        if (count < INT32_MAX) ++count;  // a buffer of 2^31 one bits must not overflow it
    }
    return count;
}

// One per-VOP complexity estimation value: the VOL flag that asks for it and
// where it goes.
struct ComplexityValue {
    // Pointers to members let a single loop serve every coding type; the tables below differ only
    // in which pairs they list and in what order.
    int32_t ComplexityEstimation::*flag;
    int32_t ComplexityValues::*value;
};

// Ties a flag to the value of the same name with the dcecs_ prefix, so the two structs must keep
// their field names in step.
#define M4V_DCECS(name) {&ComplexityEstimation::name, &ComplexityValues::dcecs_##name}

// Table order is the order of the values in the bitstream. Moving an entry would assign the bits
// of one value to another.
constexpr ComplexityValue kComplexityI[] = {
    M4V_DCECS(opaque),      M4V_DCECS(transparent),      M4V_DCECS(intra_cae), M4V_DCECS(inter_cae),
    M4V_DCECS(no_update),   M4V_DCECS(upsampling),       M4V_DCECS(intra_blocks),
    M4V_DCECS(not_coded_blocks), M4V_DCECS(dct_coefs),   M4V_DCECS(dct_lines), M4V_DCECS(vlc_symbols),
    M4V_DCECS(vlc_bits),    M4V_DCECS(sadct),
};

// The I-VOP list with the inter prediction values placed between vlc_bits and sadct, and
// quarterpel at the end.
constexpr ComplexityValue kComplexityP[] = {
    M4V_DCECS(opaque),         M4V_DCECS(transparent),      M4V_DCECS(intra_cae), M4V_DCECS(inter_cae),
    M4V_DCECS(no_update),      M4V_DCECS(upsampling),       M4V_DCECS(intra_blocks),
    M4V_DCECS(not_coded_blocks), M4V_DCECS(dct_coefs),      M4V_DCECS(dct_lines), M4V_DCECS(vlc_symbols),
    M4V_DCECS(vlc_bits),       M4V_DCECS(inter_blocks),     M4V_DCECS(inter4v_blocks), M4V_DCECS(apm),
    M4V_DCECS(npm),            M4V_DCECS(forw_back_mc_q),   M4V_DCECS(halfpel2),  M4V_DCECS(halfpel4),
    M4V_DCECS(sadct),          M4V_DCECS(quarterpel),
};

// As for P-VOPs, with interpolate_mc_q added between halfpel4 and sadct.
constexpr ComplexityValue kComplexityB[] = {
    M4V_DCECS(opaque),         M4V_DCECS(transparent),      M4V_DCECS(intra_cae), M4V_DCECS(inter_cae),
    M4V_DCECS(no_update),      M4V_DCECS(upsampling),       M4V_DCECS(intra_blocks),
    M4V_DCECS(not_coded_blocks), M4V_DCECS(dct_coefs),      M4V_DCECS(dct_lines), M4V_DCECS(vlc_symbols),
    M4V_DCECS(vlc_bits),       M4V_DCECS(inter_blocks),     M4V_DCECS(inter4v_blocks), M4V_DCECS(apm),
    M4V_DCECS(npm),            M4V_DCECS(forw_back_mc_q),   M4V_DCECS(halfpel2),  M4V_DCECS(halfpel4),
    M4V_DCECS(interpolate_mc_q), M4V_DCECS(sadct),          M4V_DCECS(quarterpel),
};

// A static sprite VOP has no shape values here, nor sadct or quarterpel: the list starts at
// intra_blocks.
constexpr ComplexityValue kComplexityStaticS[] = {
    M4V_DCECS(intra_blocks), M4V_DCECS(not_coded_blocks), M4V_DCECS(dct_coefs),      M4V_DCECS(dct_lines),
    M4V_DCECS(vlc_symbols),  M4V_DCECS(vlc_bits),         M4V_DCECS(inter_blocks),   M4V_DCECS(inter4v_blocks),
    M4V_DCECS(apm),          M4V_DCECS(npm),              M4V_DCECS(forw_back_mc_q), M4V_DCECS(halfpel2),
    M4V_DCECS(halfpel4),     M4V_DCECS(interpolate_mc_q),
};

#undef M4V_DCECS

// Taking the table by reference to array deduces its length, so entries can be added without
// keeping a count.
template <size_t N>
void ReadComplexityValues(VopReader& s, const ComplexityValue (&list)[N]) {
    for (const ComplexityValue& entry : list) {
        // A value whose VOL flag is clear takes no bits, and its field in the VOP record keeps
        // what it held before.
        if (s.vol.complexity.*entry.flag) {
            // dcecs_vlc_bits is the one value coded in 4 bits; the others take 8.
            s.vop.complexity.*entry.value = Get(s, entry.value == &ComplexityValues::dcecs_vlc_bits ? 4 : 8);
        }
    }
}

void ReadVopComplexityEstimation(VopReader& s) {
    switch (s.vop.vop_coding_type) {
        case kVopI: ReadComplexityValues(s, kComplexityI); break;
        case kVopP: ReadComplexityValues(s, kComplexityP); break;
        case kVopB: ReadComplexityValues(s, kComplexityB); break;
        // What remains is the S-VOP. It carries values only for a static sprite; with global
        // motion compensation nothing is read.
        default:
            if (s.vol.sprite_enable == kSpriteStatic) ReadComplexityValues(s, kComplexityStaticS);
            break;
    }
}

// Declared ahead because ParseMpeg4Vop calls it above its definition.
int ReadTrajectory(VopReader& s);

// Warping vector code of sprite_trajectory: the dmv_length VLC, then dmv_code.
int ReadWarpingVectorCode(VopReader& s, int32_t* value) {
    // Three bits are peeked, not read, because the shortest code, 00, has only two. For prefixes 0
    // and 1 the third bit already belongs to the marker that follows, so just two are skipped.
    uint32_t prefix = PeekBits(s.bs, 3);
    int length;
    if (prefix <= 1) {
        SkipBits(s.bs, 2);
        length = 0;
    } else if (prefix < 7) {
        SkipBits(s.bs, 3);
        // Prefixes 010 to 110 stand for lengths 1 to 5.
        length = static_cast<int>(prefix) - 1;
    } else {
        SkipBits(s.bs, 3);
        int ones = 0;
        while (GetBit(s.bs) == 1) {
            // Each further one bit after 111 adds one to the length. Eight of them give the
            // longest code, 14 bits; a ninth matches no code and is refused.
            if (++ones > 8) return kHeaderRefused;
        }
        // 1110 gives length 6 and 11110 gives 7.
        length = 6 + ones;
    }
    // Length 0 is a zero component with no dmv_code. It must leave here, since the sign test below
    // would shift by -1.
    if (length == 0) {
        *value = 0;
        return kOk;
    }
    // A leading 1 means a positive value as it stands, a leading 0 a negative one. With length 3,
    // codes 4 to 7 give 4 to 7, and codes 0 to 3 give 0 + 1 - 8 = -7 up to -4.
    int32_t v = Get(s, length);
    *value = (v >> (length - 1)) ? v : v + 1 - (1 << length);
    return kOk;
}

// brightness_change_factor: a length prefix, then an offset into one of five ranges.
int32_t ReadBrightnessChangeFactor(VopReader& s) {
    // The prefix is one to four bits long, so four are peeked and each branch skips only its own.
    // The longest prefixes are tested first.
    uint32_t prefix = PeekBits(s.bs, 4);
    if (prefix == 0xF) {
        SkipBits(s.bs, 4);
        // 1111 and 10 bits: 625 to 1648.
        return 625 + Get(s, 10);
    }
    if (prefix == 0xE) {
        SkipBits(s.bs, 4);
        // 1110 and 9 bits: 113 to 624.
        return 113 + Get(s, 9);
    }
    if ((prefix >> 1) == 0x6) {
        SkipBits(s.bs, 3);
        int32_t v = Get(s, 7);
        // 110 and 7 bits: 0 to 63 give -112 to -49, and 64 to 127 give 49 to 112. The gap between
        // is covered by the shorter codes.
        return v < 64 ? v - 112 : v - 15;
    }
    if ((prefix >> 2) == 0x2) {
        SkipBits(s.bs, 2);
        int32_t v = Get(s, 6);
        // 10 and 6 bits: -48 to -17, or 17 to 48.
        return v < 32 ? v - 48 : v - 15;
    }
    SkipBits(s.bs, 1);
    int32_t v = Get(s, 5);
    // 0 and 5 bits: -16 to -1, or 1 to 16. Zero has no code; ParseMpeg4Vop stores 0 when the VOL
    // does not ask for the field.
    return v < 16 ? v - 16 : v - 15;
}

int ParseShortHeaderPicture(VopReader& s) {
    // What a short-header picture does not code.
    s.vop.vop_rounding_type = 0;
    s.vop.vop_fcode_forward = 1;
    s.vop.vop_coded = 1;
    SkipBits(s.bs, 6);
    s.shortHeader->temporal_reference = Get(s, 8);
    if (!Marker(s)) return kHeaderRefused;
    // The zero bit tells H.263 from H.261; a 1 there is a start code that
    // damage made, a zeroed stretch ending in 00 00 8x.
    if (Get(s, 1) != 0) return kHeaderRefused;
    s.shortHeader->split_screen_indicator = Get(s, 1);
    s.shortHeader->document_camera_indicator = Get(s, 1);
    s.shortHeader->full_picture_freeze_release = Get(s, 1);
    int32_t format = Get(s, 3);
    if (format < 1 || format > 5) return kHeaderRefused;
    s.shortHeader->source_format = format;
    s.shortHeader->picture_coding_type = Get(s, 1);
    s.vop.vop_coding_type = s.shortHeader->picture_coding_type;
    SkipBits(s.bs, 4);
    s.shortHeader->shortHeaderQuant = Get(s, 5);
    SkipBits(s.bs, 1);
    while (GetBit(s.bs) == 1) SkipBits(s.bs, 8);  // pei, psupp
    return kOk;
}

// Bytes an uncoded VOP may carry after its header: its stuffing and what a
// muxer pads with. A coded VOP that short (a small P-VOP of skipped
// macroblocks) shows about what the copy of an uncoded one does.
constexpr size_t kUncodedVopSlack = 16;

// Bytes after the one being read up to the next start code prefix (or the
// data's end), trailing zero bytes left out.
size_t DataBeforeStartCode(const Bitstream& bs) {
    const uint8_t* end = bs.end();
    const uint8_t* from = bs.cursor + 1;
    const uint8_t* p = from;
    while (p < end && !(p + 2 < end && p[0] == 0 && p[1] == 0 && p[2] == 1)) ++p;
    while (p > from && p[-1] == 0) --p;
    return p > from ? static_cast<size_t>(p - from) : 0;
}

int ParseMpeg4Vop(VopReader& s) {
    if (TextBeforeStartCode(s.bs)) return kNotAPicture;
    s.vop.vop_coding_type = Get(s, 2);
    s.vop.moduloTimeBaseCount = ReadModuloTimeBase(s);
    // A marker bit of 0 is one damaged bit far likelier than a VOP start
    // code that damage made: the fields are read as they stand, and the
    // picture is decoded rather than lost.
    SkipBits(s.bs, 1);
    s.vop.vop_time_increment = Get(s, s.vol.vopTimeIncrementBits);
    SkipBits(s.bs, 1);
    s.vop.vop_coded = Get(s, 1);
    if (!s.vop.vop_coded) {
        // An uncoded VOP ends with its stuffing. One with more data before
        // the next start code is a coded VOP whose vop_coded bit damage
        // inverted: read on, it decodes.
        if (DataBeforeStartCode(s.bs) <= kUncodedVopSlack) return kOk;
        s.vop.vop_coded = 1;
    }

    const bool sprite = s.vop.vop_coding_type == kVopS;
    if (s.vop.vop_coding_type == kVopP || (sprite && s.vol.sprite_enable == kSpriteGmc))
        s.vop.vop_rounding_type = Get(s, 1);
    if (!s.vol.complexity_estimation_disable && s.vol.complexity.estimation_method == 0) ReadVopComplexityEstimation(s);
    s.vop.intra_dc_vlc_thr = Get(s, 3);
    if (s.vol.interlaced) {
        s.vop.top_field_first = Get(s, 1);
        s.vop.alternate_vertical_scan_flag = Get(s, 1);
    }
    if (sprite && (s.vol.sprite_enable == kSpriteStatic || s.vol.sprite_enable == kSpriteGmc)) {
        if (s.vol.no_of_sprite_warping_points > 0 && ReadTrajectory(s) != kOk) return kHeaderRefused;
        s.vop.brightness_change_factor = s.vol.sprite_brightness_change ? ReadBrightnessChangeFactor(s) : 0;
        if (s.vol.sprite_enable == kSpriteStatic) return kOk;
    }
    s.vop.vop_quant = Get(s, s.vol.quant_precision);
    if (s.vop.vop_coding_type != kVopI) {
        s.vop.vop_fcode_forward = Get(s, 3);
        if (s.vop.vop_fcode_forward == 0) return kHeaderRefused;
    }
    if (s.vop.vop_coding_type == kVopB) {
        s.vop.vop_fcode_backward = Get(s, 3);
        if (s.vop.vop_fcode_backward == 0) return kHeaderRefused;
    }
    return kOk;
}

int ReadTrajectory(VopReader& s) {
    // du/dv hold four points; the VOL refuses more.
    int points = std::min<int32_t>(s.vol.no_of_sprite_warping_points, 4);
    for (int i = 0; i < points; ++i) {
        // Each component is followed by its own marker bit, so two points take four codes and four
        // markers. Points read before a refusal stay written in du and dv.
        if (ReadWarpingVectorCode(s, &s.vop.du[i]) != kOk || !Marker(s)) return kHeaderRefused;
        if (ReadWarpingVectorCode(s, &s.vop.dv[i]) != kOk || !Marker(s)) return kHeaderRefused;
    }
    return kOk;
}

// Shared by both packet entry points and called with the resync marker already consumed.
// quantScale is written before it is checked, so it may hold 0 after a refusal.
int ReadPacketFields(VopReader& s, int* macroblockNumber, int* quantScale) {
    *macroblockNumber = Get(s, s.numberBits);
    *quantScale = Get(s, s.vol.quant_precision);
    // No quantiser is 0: a damaged header.
    if (*quantScale == 0) return kHeaderRefused;
    if (GetBit(s.bs)) {  // header_extension_code
        // The extension's time is stepped over without comparing it with the VOP header's; only
        // the coding type is compared.
        ReadModuloTimeBase(s);
        if (!Marker(s)) return kHeaderRefused;
        SkipBits(s.bs, s.vol.vopTimeIncrementBits);
        if (!Marker(s)) return kHeaderRefused;
        // The copy of the VOP header must agree with it.
        if (Get(s, 2) != s.vop.vop_coding_type) return kHeaderRefused;
        SkipBits(s.bs, 3);  // intra_dc_vlc_thr
        // The repeated trajectory overwrites the du and dv of the VOP header.
        if (s.vol.sprite_enable == kSpriteGmc && s.vop.vop_coding_type == kVopS && s.vol.no_of_sprite_warping_points > 0 &&
            ReadTrajectory(s) != kOk) {
            return kHeaderRefused;
        }
        // A zero fcode would give motion vectors a negative residual length.
        if (s.vop.vop_coding_type != kVopI) {
            int32_t fcode = Get(s, 3);
            if (fcode == 0) return kHeaderRefused;
            // The packet's fcode replaces the one from the VOP header, for the macroblocks that
            // follow and for the length ResyncMarkerLength gives for later markers.
            s.vop.vop_fcode_forward = fcode;
        }
        if (s.vop.vop_coding_type == kVopB) {
            int32_t fcode = Get(s, 3);
            if (fcode == 0) return kHeaderRefused;
            s.vop.vop_fcode_backward = fcode;
        }
    }
    return kOk;
}

}  // namespace

int ParseVopHeader(Bitstream& bs, const VolHeader& vol, VopHeader& vop, ShortHeader& shortHeader) {
    VopReader s{bs, vol, vop, &shortHeader, 0};
    const int status = vol.short_video_header ? ParseShortHeaderPicture(s) : ParseMpeg4Vop(s);
    // A header cut short by the data's end is no header.
    return status == kOk && Overran(bs) ? kHeaderRefused : status;
}

// The marker grows with the vector range: a P-VOP with fcode 3 uses 19 bits, and a B-VOP with
// fcodes 2 and 4 uses 20.
int ResyncMarkerLength(const VopHeader& vop) {
    if (vop.vop_coding_type == kVopI) return 17;
    if (vop.vop_coding_type == kVopB) return 16 + std::max(vop.vop_fcode_forward, vop.vop_fcode_backward);
    return 16 + vop.vop_fcode_forward;
}

int ReadVideoPacketHeader(Bitstream& bs, const VolHeader& vol, VopHeader& vop, int macroblockNumberBits,
                          int* quantScale, int* found, int* macroblockNumber) {
    VopReader s{bs, vol, vop, nullptr, macroblockNumberBits};
    *found = 0;
    int markerLength = ResyncMarkerLength(vop);
    if (s.vop.vop_coding_type == kVopB) {
        // Some encoders size the markers of B-VOPs for a larger fcode than the
        // header carries. No B macroblock starts with sixteen zero bits, so a
        // longer marker is still unambiguous.
        while (markerLength < 23 && !CheckResyncMarker(s.bs, markerLength)) ++markerLength;
    }
    // No marker here is not an error: the call returns kOk with found at 0 and quantScale
    // untouched. For B-VOPs this also tests length 23, which the loop above stops at without
    // checking.
    if (!CheckResyncMarker(s.bs, markerLength)) return kOk;
    // Stuffing goes first, as markerLength counts only the marker itself.
    SkipResyncStuffing(s.bs);
    SkipBits(s.bs, markerLength);
    int number = 0;
    const int status = ReadPacketFields(s, &number, quantScale);
    if (status != kOk) return status;
    // Written only on success, through a local, so a refused header leaves the caller's number as
    // it was.
    if (macroblockNumber) *macroblockNumber = number;
    *found = 1;
    return kOk;
}

// For a caller that has already moved past the resync marker itself. Note that the two outputs
// come in the opposite order to ReadVideoPacketHeader.
int ReadVideoPacketFields(Bitstream& bs, const VolHeader& vol, VopHeader& vop, int macroblockNumberBits,
                          int* macroblockNumber, int* quantScale) {
    VopReader s{bs, vol, vop, nullptr, macroblockNumberBits};
    return ReadPacketFields(s, macroblockNumber, quantScale);
}

// Reads only the warping points into vop, as many as the VOL states and at most four. The
// macroblock number width is not used on this path, hence 0.
int ReadSpriteTrajectory(Bitstream& bs, const VolHeader& vol, VopHeader& vop) {
    VopReader s{bs, vol, vop, nullptr, 0};
    return ReadTrajectory(s);
}

}  // namespace m4v
