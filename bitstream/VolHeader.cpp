// Visual object and video object layer headers of ISO/IEC 14496-2, the VOL
// implied by a short-header stream, and the encoder user-data probe.
#include "bitstream/VolHeader.h"

#include <cstddef>
#include <cstring>

#include "bitstream/BitReader.h"
#include "kit/InverseDct.h"
#include "kit/Status.h"

namespace m4v {

// Default quantiser matrices of ISO/IEC 14496-2, natural (row-major) order.
const uint8_t kDefaultIntraQuantMatrix[64] = {
    8,  17, 18, 19, 21, 23, 25, 27,  //
    17, 18, 19, 21, 23, 25, 27, 28,  //
    20, 21, 22, 23, 24, 26, 28, 30,  //
    21, 22, 23, 24, 26, 28, 30, 32,  //
    22, 23, 24, 26, 28, 30, 32, 35,  //
    23, 24, 26, 28, 30, 32, 35, 38,  //
    25, 26, 28, 30, 32, 35, 38, 41,  //
    27, 28, 30, 32, 35, 38, 41, 45,
};

const uint8_t kDefaultNonIntraQuantMatrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23,  //
    17, 18, 19, 20, 21, 22, 23, 24,  //
    18, 19, 20, 21, 22, 23, 24, 25,  //
    19, 20, 21, 22, 23, 24, 26, 27,  //
    20, 21, 22, 23, 25, 26, 27, 28,  //
    21, 22, 23, 24, 26, 27, 28, 30,  //
    22, 23, 24, 26, 27, 28, 30, 31,  //
    23, 24, 25, 27, 28, 30, 31, 33,
};

namespace {

// The standard zigzag scan: scan position -> raster position.
constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

struct SourceFormat {
    int32_t width;
    int32_t height;
    int32_t gobs;
    int32_t macroblocksPerGob;
};

// H.263 source formats 1..5 (sub-QCIF .. 16CIF).
constexpr SourceFormat kSourceFormats[6] = {
    {0, 0, 0, 0},          {128, 96, 6, 8},      {176, 144, 9, 11},
    {352, 288, 18, 22},    {704, 576, 18, 88},   {1408, 1152, 18, 352},
};

size_t BytesLeft(const Bitstream& bs) {
    const uint8_t* end = BitstreamEnd(bs);
    return bs.cursor < end ? static_cast<size_t>(end - bs.cursor) : 0;
}

int32_t Get(DecoderState& s, int n) { return static_cast<int32_t>(GetBits(s.bs, n)); }

bool Marker(DecoderState& s) { return GetBit(s.bs) == 1; }

int32_t SignExtend13(int32_t v) { return (v & 0x1000) ? v - 0x2000 : v; }

int SetUpShortHeader(DecoderState& s) {
    s.short_video_header = 1;
    // A short-header VOL has no sprites and half-sample vectors only, also
    // on an object that decoded another VOL before.
    s.sprite_enable = 0;
    s.quarter_sample = 0;
    s.video_object_layer_shape = 0;
    s.obmc_disable = 1;
    s.quant_type = 0;
    s.resync_marker_disable = 1;
    s.data_partitioned = 0;
    s.reversible_vlc = 0;
    s.interlaced = 0;
    s.scalability = 0;
    s.not_8_bit = 0;
    s.complexity_estimation_disable = 1;
    s.quant_precision = 5;
    s.bits_per_pixel = 8;
    s.colour_primaries = 1;
    s.transfer_characteristics = 1;
    s.matrix_coefficients = 6;
    s.vop_rounding_type = 0;
    s.vop_fcode_forward = 1;
    s.vop_coded = 1;
    // source_format sits in bits 4..2 of the marker's fifth byte.
    int32_t format = BytesLeft(s.bs) > 4 ? (s.bs.cursor[4] >> 2) & 7 : 0;
    if (format < 1 || format > 5) return kHeaderRefused;
    s.source_format = format;
    s.video_object_layer_width = kSourceFormats[format].width;
    s.video_object_layer_height = kSourceFormats[format].height;
    s.num_gobs_in_vop = kSourceFormats[format].gobs;
    s.num_macroblocks_in_gob = kSourceFormats[format].macroblocksPerGob;
    s.vop_time_increment_resolution = 30000;
    return kOk;
}

int ReadVbvParameters(DecoderState& s) {
    int32_t first = Get(s, 15);
    if (!Marker(s)) return kHeaderRefused;
    int32_t latter = Get(s, 15);
    if (!Marker(s)) return kHeaderRefused;
    s.bitRate = (first << 15) + latter;
    first = Get(s, 15);
    if (!Marker(s)) return kHeaderRefused;
    latter = Get(s, 3);
    s.vbvBufferSize = (first << 3) + latter;
    first = Get(s, 11);
    if (!Marker(s)) return kHeaderRefused;
    latter = Get(s, 15);
    if (!Marker(s)) return kHeaderRefused;
    s.vbvOccupancy = (first << 15) + latter;
    return kOk;
}

int ReadSpriteParameters(DecoderState& s) {
    if (s.sprite_enable == kSpriteStatic) {
        s.sprite_width = Get(s, 13);
        if (!Marker(s)) return kHeaderRefused;
        s.sprite_height = Get(s, 13);
        if (!Marker(s)) return kHeaderRefused;
        s.sprite_left_coordinate = SignExtend13(Get(s, 13));
        if (s.sprite_left_coordinate & 1) return kHeaderRefused;
        if (!Marker(s)) return kHeaderRefused;
        s.sprite_top_coordinate = SignExtend13(Get(s, 13));
        if (s.sprite_top_coordinate & 1) return kHeaderRefused;
        if (!Marker(s)) return kHeaderRefused;
    }
    s.no_of_sprite_warping_points = Get(s, 6);
    if (s.no_of_sprite_warping_points > 4) return kHeaderRefused;
    if (s.no_of_sprite_warping_points == 4 && s.sprite_enable == kSpriteGmc) return kHeaderRefused;
    s.sprite_warping_accuracy = Get(s, 2);
    s.sprite_brightness_change = Get(s, 1);
    if (s.sprite_brightness_change && s.sprite_enable == kSpriteGmc) return kHeaderRefused;
    if (s.sprite_enable == kSpriteStatic) {
        s.low_latency_sprite_enable = Get(s, 1);
        if (s.low_latency_sprite_enable) return kHeaderRefused;
    }
    return kOk;
}

void ClearComplexityFlags(DecoderState& s) {
    int32_t DecoderState::*const flags[] = {
        &DecoderState::opaque,         &DecoderState::transparent,    &DecoderState::intra_cae,
        &DecoderState::inter_cae,      &DecoderState::no_update,      &DecoderState::upsampling,
        &DecoderState::intra_blocks,   &DecoderState::inter_blocks,   &DecoderState::inter4v_blocks,
        &DecoderState::not_coded_blocks, &DecoderState::dct_coefs,    &DecoderState::dct_lines,
        &DecoderState::vlc_symbols,    &DecoderState::vlc_bits,       &DecoderState::apm,
        &DecoderState::npm,            &DecoderState::interpolate_mc_q, &DecoderState::forw_back_mc_q,
        &DecoderState::halfpel2,       &DecoderState::halfpel4,       &DecoderState::sadct,
        &DecoderState::quarterpel,
    };
    for (int32_t DecoderState::*flag : flags) s.*flag = 0;
}

int ReadComplexityEstimationHeader(DecoderState& s) {
    // A flag of a disabled set asks for no VOP value; an earlier VOL's value
    // must not stand in for it.
    ClearComplexityFlags(s);
    s.estimation_method = Get(s, 2);
    if (s.estimation_method == 0 || s.estimation_method == 1) {
        s.shape_complexity_estimation_disable = Get(s, 1);
        if (!s.shape_complexity_estimation_disable) {
            s.opaque = Get(s, 1);
            s.transparent = Get(s, 1);
            s.intra_cae = Get(s, 1);
            s.inter_cae = Get(s, 1);
            s.no_update = Get(s, 1);
            s.upsampling = Get(s, 1);
        }
        s.texture_complexity_estimation_set_1_disable = Get(s, 1);
        if (!s.texture_complexity_estimation_set_1_disable) {
            s.intra_blocks = Get(s, 1);
            s.inter_blocks = Get(s, 1);
            s.inter4v_blocks = Get(s, 1);
            s.not_coded_blocks = Get(s, 1);
        }
        if (!Marker(s)) return kHeaderRefused;
        s.texture_complexity_estimation_set_2_disable = Get(s, 1);
        if (!s.texture_complexity_estimation_set_2_disable) {
            s.dct_coefs = Get(s, 1);
            s.dct_lines = Get(s, 1);
            s.vlc_symbols = Get(s, 1);
            s.vlc_bits = Get(s, 1);
        }
        s.motion_compensation_complexity_disable = Get(s, 1);
        if (!s.motion_compensation_complexity_disable) {
            s.apm = Get(s, 1);
            s.npm = Get(s, 1);
            s.interpolate_mc_q = Get(s, 1);
            s.forw_back_mc_q = Get(s, 1);
            s.halfpel2 = Get(s, 1);
            s.halfpel4 = Get(s, 1);
        }
    }
    if (!Marker(s)) return kHeaderRefused;
    if (s.estimation_method == 1) {
        s.version2_complexity_estimation_disable = Get(s, 1);
        if (!s.version2_complexity_estimation_disable) {
            s.sadct = Get(s, 1);
            s.quarterpel = Get(s, 1);
        }
    }
    return kOk;
}

// Reads the VOL header up to and including `interlaced`.
int ReadVolSize(DecoderState& s) {
    uint32_t code = PeekBits(s.bs, 32);
    if (code >= 0x8000 && code <= 0x83FF) return SetUpShortHeader(s);
    if (code < 0x120 || code > 0x12F) return kHeaderRefused;
    SkipBits(s.bs, 32);
    s.volId = static_cast<int32_t>(code & 0xF);
    s.short_video_header = 0;

    s.random_accessible_vol = Get(s, 1);
    s.video_object_type_indication = Get(s, 8);
    s.is_object_layer_identifier = Get(s, 1);
    if (s.is_object_layer_identifier) {
        s.video_object_layer_verid = Get(s, 4);
        s.video_object_layer_priority = Get(s, 3);
    } else {
        s.video_object_layer_verid = 1;
    }
    s.aspect_ratio_info = Get(s, 4);
    if (s.aspect_ratio_info == 15) {
        s.par_width = Get(s, 8);
        s.par_height = Get(s, 8);
    }
    s.vol_control_parameters = Get(s, 1);
    if (s.vol_control_parameters) {
        s.chroma_format = Get(s, 2);
        if (s.chroma_format != 1) return kHeaderRefused;
        s.low_delay = Get(s, 1);
        s.vbv_parameters = Get(s, 1);
        if (s.vbv_parameters && ReadVbvParameters(s) != kOk) return kHeaderRefused;
    }
    s.video_object_layer_shape = Get(s, 2);
    if (s.video_object_layer_shape != 0) return kHeaderRefused;
    s.video_object_layer_shape_extension = 13;

    if (!Marker(s)) return kHeaderRefused;
    s.vop_time_increment_resolution = Get(s, 16);
    if (s.vop_time_increment_resolution == 0) return kHeaderRefused;
    if (!Marker(s)) return kHeaderRefused;
    int bits = 0;
    for (int32_t r = s.vop_time_increment_resolution - 1; r > 0; r >>= 1) ++bits;
    s.vopTimeIncrementBits = bits > 0 ? bits : 1;
    s.fixed_vop_rate = Get(s, 1);
    if (s.fixed_vop_rate) s.fixed_vop_time_increment = Get(s, s.vopTimeIncrementBits);

    if (!Marker(s)) return kHeaderRefused;
    s.video_object_layer_width = Get(s, 13);
    if (!Marker(s)) return kHeaderRefused;
    s.video_object_layer_height = Get(s, 13);
    if (!Marker(s)) return kHeaderRefused;
    s.interlaced = Get(s, 1);
    return kOk;
}

// Reads the rest of the VOL header after `interlaced`.
int ReadVolTools(DecoderState& s) {
    s.obmc_disable = Get(s, 1);
    s.sprite_enable = Get(s, s.video_object_layer_verid == 1 ? 1 : 2);
    if (s.sprite_enable == kSpriteStatic || s.sprite_enable == kSpriteGmc) {
        if (ReadSpriteParameters(s) != kOk) return kHeaderRefused;
    }
    s.not_8_bit = Get(s, 1);
    if (s.not_8_bit) return kHeaderRefused;
    s.quant_precision = 5;
    s.bits_per_pixel = 8;

    s.quant_type = Get(s, 1);
    if (s.quant_type) {
        // A download that stops at once (first value 0) keeps the default.
        s.load_intra_quant_mat = Get(s, 1);
        std::memcpy(s.intraQuantMatrix, kDefaultIntraQuantMatrix, 64);
        if (s.load_intra_quant_mat) ReadQuantMatrix(s.bs, s.intraQuantMatrix);
        s.load_nonintra_quant_mat = Get(s, 1);
        std::memcpy(s.nonintraQuantMatrix, kDefaultNonIntraQuantMatrix, 64);
        if (s.load_nonintra_quant_mat) ReadQuantMatrix(s.bs, s.nonintraQuantMatrix);
    }
    // Elements a VOL does not carry have their meaning of 0, also on an
    // object that decoded another VOL before.
    s.quarter_sample = s.video_object_layer_verid != 1 ? Get(s, 1) : 0;

    s.complexity_estimation_disable = Get(s, 1);
    if (!s.complexity_estimation_disable && ReadComplexityEstimationHeader(s) != kOk) return kHeaderRefused;

    s.resync_marker_disable = Get(s, 1);
    s.data_partitioned = Get(s, 1);
    s.reversible_vlc = s.data_partitioned ? Get(s, 1) : 0;
    if (s.video_object_layer_verid != 1) {
        s.newpred_enable = Get(s, 1);
        if (s.newpred_enable) return kHeaderRefused;
        s.reduced_resolution_vop_enable = Get(s, 1);
        if (s.reduced_resolution_vop_enable) return kHeaderRefused;
    }
    s.scalability = Get(s, 1);
    if (s.scalability) return kHeaderRefused;
    return kOk;
}

// The inverse DCT of the choice, or for an automatic one that of the
// encoder found in the user data (the rounded one when it names none we
// know).
int ChosenInverseDct(int32_t choice, int named) {
    switch (choice) {
        case kIdctExact: return kInverseDctRounded;
        case kIdctLavc: return kInverseDctLavc;
        case kIdctXvid: return kInverseDctXvid;
        default: return named;
    }
}

// Looks through the user data after the VOL for one encoder's ("DivX" +
// version [+ "b" + build], the first such), for XviD's, whose
// reconstruction rounds the ties of flat blocks upwards, and for ffmpeg's:
// the decoder reproduces both encoders' inverse DCTs. Xvid writes a DivX
// string before its own in streams with B-VOPs. The reading position is
// left unchanged.
void ProbeEncoderUserData(DecoderState& s) {
    const Bitstream saved = s.bs;
    s.flatTieRoundsDown = 1;
    int named = kInverseDctRounded;
    bool divxSeen = false;
    while (FindStartCode(s.bs, 0xB2)) {
        const uint8_t* b = s.bs.cursor;
        size_t avail = BytesLeft(s.bs);
        if (named == kInverseDctRounded && avail >= 4 && std::memcmp(b, "XviD", 4) == 0) {
            s.flatTieRoundsDown = 0;
            named = kInverseDctXvid;
        }
        if (named == kInverseDctRounded && avail >= 4 && std::memcmp(b, "Lavc", 4) == 0) named = kInverseDctLavc;
        if (!divxSeen && avail >= 4 && std::memcmp(b, "DivX", 4) == 0) {
            divxSeen = true;
            s.userDataEncoder = 2;
            s.oldEncoderVersion = 0;
            // Without all three version digits the version is not taken as old.
            if (avail >= 7) {
                int version = (b[4] - 48) * 100 + (b[5] - 48) * 10 + (b[6] - 48);
                if (version < 503) {
                    s.oldEncoderVersion = 1;
                } else if (version == 503) {
                    int build = 0;
                    for (size_t i = 8; i < avail && b[i] != 0; ++i) {
                        // Saturates: only the comparison with 1000 matters.
                        if (b[i] >= '0' && b[i] <= '9' && build < 1000000) build = build * 10 + (b[i] - '0');
                    }
                    s.oldEncoderVersion = build < 1000 ? 1 : 0;
                }
            }
        }
    }
    s.inverseDct = ChosenInverseDct(s.inverseDctChoice, named);
    s.bs = saved;
}

}  // namespace

int ParseVisualObject(DecoderState& s) {
    s.is_visual_object_identifier = Get(s, 1);
    if (s.is_visual_object_identifier) {
        s.visual_object_verid = Get(s, 4);
        s.visual_object_priority = Get(s, 3);
    } else {
        s.visual_object_verid = 1;
    }
    s.visual_object_type = Get(s, 4);
    if (s.visual_object_type != 1) return kNotVideo;
    s.video_range = 0;
    s.matrix_coefficients = 1;
    s.video_signal_type = Get(s, 1);
    if (s.video_signal_type) {
        s.video_format = Get(s, 3);
        s.video_range = Get(s, 1);
        s.colour_description = Get(s, 1);
        if (s.colour_description) {
            s.colour_primaries = Get(s, 8);
            s.transfer_characteristics = Get(s, 8);
            s.matrix_coefficients = Get(s, 8);
        }
    }
    return kOk;
}

int ParseVolHeader(DecoderState& s) {
    int status = ReadVolSize(s);
    // Short-header streams carry no user data.
    if (status == kOk && s.short_video_header) s.inverseDct = ChosenInverseDct(s.inverseDctChoice, 0);
    if (status != kOk || s.short_video_header) return status;
    status = ReadVolTools(s);
    if (status != kOk) return status;
    ProbeEncoderUserData(s);
    return kOk;
}

int ParseVolSize(DecoderState& s) { return ReadVolSize(s); }

void ReadQuantMatrix(Bitstream& bs, uint8_t matrix[64]) {
    uint8_t last = 0;
    int i = 0;
    for (; i < 64; ++i) {
        uint8_t value = static_cast<uint8_t>(GetBits(bs, 8));
        if (value == 0) break;
        matrix[kZigzag[i]] = value;
        last = value;
    }
    // A list ended by 0 repeats its last value to the end of the scan; one
    // that starts with 0 (not allowed by the standard) changes nothing.
    if (i > 0) {
        for (; i < 64; ++i) matrix[kZigzag[i]] = last;
    }
}

}  // namespace m4v
