// Emitters for ISO/IEC 14496-2 syntax, for tests that state a stream bit by
// bit. The code tables here are written from the standard's tables on their
// own, not read back from the decoder.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/BitWriter.h"

namespace m4v {
namespace test {

struct VolParams {
    int width = 64;
    int height = 48;
    int verid = 2;  // video_object_layer_verid (is_object_layer_identifier = 1)
    int timeResolution = 30;
    int interlaced = 0;
    int obmcDisable = 1;
    int spriteEnable = 0;
    int spriteWidth = 0;
    int spriteHeight = 0;
    int spriteLeft = 0;
    int spriteTop = 0;
    int warpingPoints = 0;
    int warpingAccuracy = 3;
    int brightnessChange = 0;
    int quantType = 0;
    const uint8_t* intraMatrix = nullptr;     // natural order, null: default
    const uint8_t* nonIntraMatrix = nullptr;  // natural order, null: default
    int quarterSample = 0;
    int resyncMarkerDisable = 1;
    int dataPartitioned = 0;
    int reversibleVlc = 0;
    int lowDelay = -1;  // -1: no vol_control_parameters; else low_delay (4:2:0, no VBV parameters)
};

struct VopParams {
    int codingType = 0;  // 0 I, 1 P, 2 B, 3 S
    int moduloTimeBase = 0;
    int timeIncrement = 0;
    int coded = 1;
    int roundingType = 0;
    int intraDcVlcThr = 0;
    int topFieldFirst = 0;
    int alternateVerticalScan = 0;
    int du[4] = {0, 0, 0, 0};
    int dv[4] = {0, 0, 0, 0};
    int brightnessFactor = 0;
    int quant = 8;
    int fcodeForward = 1;
    int fcodeBackward = 1;
};

inline int BitsFor(int resolution) {
    int bits = 0;
    for (int v = resolution - 1; v > 0; v >>= 1) ++bits;
    return bits < 1 ? 1 : bits;
}

inline const uint8_t* Zigzag() {
    static const uint8_t z[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    return z;
}

// next_start_code(): a zero bit, then ones up to the byte boundary.
inline void NextStartCodeStuffing(BitWriter& w) {
    w.PutBit(0);
    w.Align(1);
}

// Visual object sequence, visual object (video) and video object headers.
inline void WriteStreamHeaders(BitWriter& w) {
    w.StartCode(0xB0);
    w.Put(0xF5, 8);  // profile_and_level_indication
    w.StartCode(0xB5);
    w.PutBit(0);     // is_visual_object_identifier
    w.Put(1, 4);     // visual_object_type: video
    w.PutBit(0);     // video_signal_type
    NextStartCodeStuffing(w);
    w.StartCode(0x00);  // video_object_start_code
}

inline void WriteVol(BitWriter& w, const VolParams& p) {
    w.StartCode(0x20);
    w.PutBit(0);     // random_accessible_vol
    w.Put(17, 8);    // video_object_type_indication
    w.PutBit(1);     // is_object_layer_identifier
    w.Put(p.verid, 4);
    w.Put(1, 3);     // video_object_layer_priority
    w.Put(1, 4);     // aspect_ratio_info
    w.PutBit(p.lowDelay >= 0);  // vol_control_parameters
    if (p.lowDelay >= 0) {
        w.Put(1, 2);  // chroma_format 4:2:0
        w.PutBit(p.lowDelay);
        w.PutBit(0);  // vbv_parameters
    }
    w.Put(0, 2);     // rectangular
    w.PutBit(1);
    w.Put(p.timeResolution, 16);
    w.PutBit(1);
    w.PutBit(0);     // fixed_vop_rate
    w.PutBit(1);
    w.Put(p.width, 13);
    w.PutBit(1);
    w.Put(p.height, 13);
    w.PutBit(1);
    w.PutBit(p.interlaced);
    w.PutBit(p.obmcDisable);
    if (p.verid == 1) {
        w.PutBit(p.spriteEnable);
    } else {
        w.Put(p.spriteEnable, 2);
    }
    if (p.spriteEnable == 1) {
        w.Put(p.spriteWidth, 13);
        w.PutBit(1);
        w.Put(p.spriteHeight, 13);
        w.PutBit(1);
        w.Put(static_cast<uint32_t>(p.spriteLeft) & 0x1FFF, 13);
        w.PutBit(1);
        w.Put(static_cast<uint32_t>(p.spriteTop) & 0x1FFF, 13);
        w.PutBit(1);
    }
    if (p.spriteEnable == 1 || p.spriteEnable == 2) {
        w.Put(p.warpingPoints, 6);
        w.Put(p.warpingAccuracy, 2);
        w.PutBit(p.brightnessChange);
        if (p.spriteEnable == 1) w.PutBit(0);  // low_latency_sprite_enable
    }
    w.PutBit(0);  // not_8_bit
    w.PutBit(p.quantType);
    if (p.quantType) {
        const uint8_t* matrices[2] = {p.intraMatrix, p.nonIntraMatrix};
        for (const uint8_t* m : matrices) {
            w.PutBit(m != nullptr);
            if (m) {
                for (int i = 0; i < 64; ++i) w.Put(m[Zigzag()[i]], 8);
            }
        }
    }
    if (p.verid != 1) w.PutBit(p.quarterSample);
    w.PutBit(1);  // complexity_estimation_disable
    w.PutBit(p.resyncMarkerDisable);
    w.PutBit(p.dataPartitioned);
    if (p.dataPartitioned) w.PutBit(p.reversibleVlc);
    if (p.verid != 1) {
        w.PutBit(0);  // newpred_enable
        w.PutBit(0);  // reduced_resolution_vop_enable
    }
    w.PutBit(0);  // scalability
    NextStartCodeStuffing(w);
}

// User data (e.g. an encoder's name and version).
inline void WriteUserData(BitWriter& w, const char* text) {
    w.StartCode(0xB2);
    for (const char* c = text; *c; ++c) w.Put(static_cast<uint8_t>(*c), 8);
}

// dmv_length / dmv_code of a warping vector component (Table B-33).
inline void WriteWarpingCode(BitWriter& w, int value) {
    if (value == 0) {
        w.Put(0, 2);
        return;
    }
    int length = 0;
    for (int a = std::abs(value); a > 0; a >>= 1) ++length;
    static const uint32_t shortCodes[6] = {0, 2, 3, 4, 5, 6};  // lengths 1..5: 010 .. 110
    if (length <= 5) {
        w.Put(shortCodes[length], 3);
    } else {
        w.Put(7, 3);
        for (int i = 0; i < length - 6; ++i) w.PutBit(1);
        w.PutBit(0);
    }
    const int code = value > 0 ? value : value + (1 << length) - 1;
    w.Put(static_cast<uint32_t>(code), length);
}

// brightness_change_factor (Table B-34).
inline void WriteBrightnessFactor(BitWriter& w, int f) {
    if (f >= 625) {
        w.Put(0xF, 4);
        w.Put(f - 625, 10);
    } else if (f >= 113) {
        w.Put(0xE, 4);
        w.Put(f - 113, 9);
    } else if (f >= 49 || f <= -49) {
        w.Put(6, 3);
        w.Put(f < 0 ? f + 112 : f + 15, 7);
    } else if (f >= 17 || f <= -17) {
        w.Put(2, 2);
        w.Put(f < 0 ? f + 48 : f + 15, 6);
    } else {
        w.PutBit(0);
        w.Put(f < 0 ? f + 16 : f + 15, 5);
    }
}

inline void WriteVopHeader(BitWriter& w, const VolParams& vol, const VopParams& p) {
    w.StartCode(0xB6);
    w.Put(p.codingType, 2);
    for (int i = 0; i < p.moduloTimeBase; ++i) w.PutBit(1);
    w.PutBit(0);
    w.PutBit(1);
    w.Put(p.timeIncrement, BitsFor(vol.timeResolution));
    w.PutBit(1);
    w.PutBit(p.coded);
    if (!p.coded) return;
    if (p.codingType == 1 || (p.codingType == 3 && vol.spriteEnable == 2)) w.PutBit(p.roundingType);
    w.Put(p.intraDcVlcThr, 3);
    if (vol.interlaced) {
        w.PutBit(p.topFieldFirst);
        w.PutBit(p.alternateVerticalScan);
    }
    if (p.codingType == 3 && (vol.spriteEnable == 1 || vol.spriteEnable == 2)) {
        for (int i = 0; i < vol.warpingPoints; ++i) {
            WriteWarpingCode(w, p.du[i]);
            w.PutBit(1);
            WriteWarpingCode(w, p.dv[i]);
            w.PutBit(1);
        }
        if (vol.brightnessChange) WriteBrightnessFactor(w, p.brightnessFactor);
        if (vol.spriteEnable == 1) return;
    }
    w.Put(p.quant, 5);
    if (p.codingType != 0) w.Put(p.fcodeForward, 3);
    if (p.codingType == 2) w.Put(p.fcodeBackward, 3);
}

// Resync marker after byte-alignment stuffing, then a video packet header
// without header extension.
inline void WriteVideoPacketHeader(BitWriter& w, int markerLength, int macroblockNumber, int macroblockNumberBits,
                                   int quantScale) {
    w.PutBit(0);
    w.Align(1);
    w.Put(1, markerLength);
    w.Put(macroblockNumber, macroblockNumberBits);
    w.Put(quantScale, 5);
    w.PutBit(0);  // header_extension_code
}

// mcbpc of I-VOPs (Table B-6); mbType 3 or 4, or 255 for stuffing.
inline void WriteIntraMcbpc(BitWriter& w, int mbType, int cbpc) {
    if (mbType == 255) {
        w.Put(1, 9);
        return;
    }
    static const uint32_t code3[4] = {1, 1, 2, 3};
    static const int len3[4] = {1, 3, 3, 3};
    static const uint32_t code4[4] = {1, 1, 2, 3};
    static const int len4[4] = {4, 6, 6, 6};
    if (mbType == 3) {
        w.Put(code3[cbpc], len3[cbpc]);
    } else {
        w.Put(code4[cbpc], len4[cbpc]);
    }
}

// mcbpc of P- and S-VOPs (Table B-7); mbType 0..4, or 255 for stuffing.
inline void WriteInterMcbpc(BitWriter& w, int mbType, int cbpc) {
    struct Code {
        uint32_t bits;
        int length;
    };
    static const Code table[5][4] = {
        {{1, 1}, {3, 4}, {2, 4}, {5, 6}},
        {{3, 3}, {7, 7}, {6, 7}, {5, 9}},
        {{2, 3}, {5, 7}, {4, 7}, {5, 8}},
        {{3, 5}, {4, 8}, {3, 8}, {3, 7}},
        {{4, 6}, {4, 9}, {3, 9}, {2, 9}},
    };
    if (mbType == 255) {
        w.Put(1, 9);
        return;
    }
    w.Put(table[mbType][cbpc].bits, table[mbType][cbpc].length);
}

// cbpy (Table B-8) by its intra value; inter macroblocks pass 15 - cbpy.
inline void WriteCbpy(BitWriter& w, int value) {
    struct Code {
        uint32_t bits;
        int length;
    };
    static const Code table[16] = {{3, 4}, {5, 5}, {4, 5}, {9, 4},  {3, 5},  {7, 4},  {2, 6}, {11, 4},
                                   {2, 5}, {3, 6}, {5, 4}, {10, 4}, {4, 4}, {8, 4}, {6, 4}, {3, 2}};
    w.Put(table[value].bits, table[value].length);
}

// Magnitude codes of motion vector data (Table B-12), without the sign bit.
inline void WriteMvdMagnitude(BitWriter& w, int magnitude) {
    struct Code {
        uint32_t bits;
        int length;
    };
    static const Code table[33] = {
        {1, 1},   {1, 2},   {1, 3},   {1, 4},   {3, 6},   {5, 7},   {4, 7},   {3, 7},   {11, 9},
        {10, 9},  {9, 9},   {17, 10}, {16, 10}, {15, 10}, {14, 10}, {13, 10}, {12, 10}, {11, 10},
        {10, 10}, {9, 10},  {8, 10},  {7, 10},  {6, 10},  {5, 10},  {4, 10},  {7, 11}, {6, 11},
        {5, 11},  {4, 11},  {3, 11},  {2, 11},  {3, 12},  {2, 12}};
    w.Put(table[magnitude].bits, table[magnitude].length);
}

// One motion vector difference component for fcode.
inline void WriteMvdComponent(BitWriter& w, int difference, int fcode) {
    if (difference == 0) {
        WriteMvdMagnitude(w, 0);
        return;
    }
    const int rSize = fcode - 1;
    const int a = std::abs(difference) - 1;
    WriteMvdMagnitude(w, (a >> rSize) + 1);
    w.PutBit(difference < 0);
    if (rSize) w.Put(a & ((1 << rSize) - 1), rSize);
}

// Difference that takes `predictor` to `target` within the fcode's range.
inline int VectorDifference(int predictor, int target, int fcode) {
    const int high = 16 << fcode;
    int d = target - predictor;
    if (d < -high) d += 2 * high;
    if (d >= high) d -= 2 * high;
    return d;
}

inline void WriteVectorDifference(BitWriter& w, int dx, int dy, int fcode) {
    WriteMvdComponent(w, dx, fcode);
    WriteMvdComponent(w, dy, fcode);
}

// dct_dc_size (Tables B-13, B-14) and dct_dc_differential.
inline void WriteIntraDc(BitWriter& w, int differential, bool chroma) {
    struct Code {
        uint32_t bits;
        int length;
    };
    static const Code luma[13] = {{3, 3}, {3, 2}, {2, 2}, {2, 3}, {1, 3}, {1, 4}, {1, 5},
                                  {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}};
    static const Code chromaCodes[13] = {{3, 2}, {2, 2}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6},
                                         {1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}, {1, 12}};
    int size = 0;
    for (int a = std::abs(differential); a > 0; a >>= 1) ++size;
    const Code& c = chroma ? chromaCodes[size] : luma[size];
    w.Put(c.bits, c.length);
    if (size == 0) return;
    const int code = differential > 0 ? differential : differential + (1 << size) - 1;
    w.Put(static_cast<uint32_t>(code), size);
    if (size > 8) w.PutBit(1);
}

// One TCOEF event in escape mode 3 (fixed length), valid in intra and inter
// blocks alike.
inline void WriteTcoefEscape3(BitWriter& w, int last, int run, int level) {
    w.Put(3, 7);  // ESCAPE 0000 011
    w.Put(3, 2);  // mode 3
    w.PutBit(last);
    w.Put(run, 6);
    w.PutBit(1);
    w.Put(static_cast<uint32_t>(level) & 0xFFF, 12);
    w.PutBit(1);
}

// One short-header TCOEF event with the H.263 fixed-length escape.
inline void WriteShortHeaderTcoefEscape(BitWriter& w, int last, int run, int level) {
    w.Put(3, 7);
    w.PutBit(last);
    w.Put(run, 6);
    w.Put(static_cast<uint32_t>(level) & 0xFF, 8);
}

// Short-header picture header (H.263 picture layer without optional modes):
// short_video_start_marker, temporal_reference, the type bits, vop_quant,
// pei 0. Starts at a byte boundary.
inline void WriteShortHeaderPictureHeader(BitWriter& w, int temporalReference, int sourceFormat,
                                          int pictureCodingType, int quant) {
    w.Align(0);
    w.Put(0x20, 22);  // 0000 0000 0000 0000 1000 00
    w.Put(static_cast<uint32_t>(temporalReference) & 0xFF, 8);
    w.PutBit(1);  // marker_bit
    w.PutBit(0);  // zero_bit
    w.Put(0, 3);  // split_screen_indicator, document_camera_indicator, full_picture_freeze_release
    w.Put(sourceFormat, 3);
    w.PutBit(pictureCodingType);
    w.Put(0, 4);  // four_reserved_zero_bits
    w.Put(quant, 5);
    w.PutBit(0);  // zero_bit
    w.PutBit(0);  // pei
}

// modb of B-VOPs (Table B-3): 0 direct without further data ("1"), 1 mb_type
// without cbpb ("01"), 2 mb_type and cbpb ("00").
inline void WriteModb(BitWriter& w, int modb) {
    if (modb == 0) {
        w.PutBit(1);
    } else {
        w.Put(modb == 1 ? 1 : 0, 2);
    }
}

// mb_type of B-VOPs (Table B-4): 0 direct, 1 interpolate, 2 backward, 3 forward.
inline void WriteBMbType(BitWriter& w, int type) { w.Put(1, type + 1); }

// One TCOEF event of the reversible VLC (Table B-23). The two shortest codes
// of each column are written as such (110s: intra and inter LAST 0 RUN 0
// LEVEL 1; 111s: intra LAST 0 RUN 0 LEVEL 2, inter LAST 0 RUN 1 LEVEL 1);
// every other event takes the escape: 0000 1, LAST, RUN (6), marker,
// LEVEL (11, magnitude), marker, 0000 s.
inline void WriteRvlcTcoef(BitWriter& w, bool intra, int last, int run, int level) {
    const int magnitude = std::abs(level);
    const int sign = level < 0;
    if (last == 0 && run == 0 && magnitude == 1) {
        w.Put(6, 3);
        w.PutBit(sign);
        return;
    }
    if (last == 0 && ((intra && run == 0 && magnitude == 2) || (!intra && run == 1 && magnitude == 1))) {
        w.Put(7, 3);
        w.PutBit(sign);
        return;
    }
    w.Put(1, 5);
    w.PutBit(last);
    w.Put(run, 6);
    w.PutBit(1);
    w.Put(magnitude, 11);
    w.PutBit(1);
    w.Put(0, 4);
    w.PutBit(sign);
}

// dc_marker (data-partitioned I-VOPs) and motion_marker (P- and S-VOPs).
inline void WriteDcMarker(BitWriter& w) { w.Put(0x6B001, 19); }
inline void WriteMotionMarker(BitWriter& w) { w.Put(0x1F001, 17); }

// End of a VOP's data before the next start code.
inline void FinishVop(BitWriter& w) { NextStartCodeStuffing(w); }

}  // namespace test
}  // namespace m4v
