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

// Symmetric about its diagonal, like the intra one, so a mix-up of rows and columns shows only
// with a downloaded matrix. ReadVolTools copies it into the VOL record before any download.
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

// Luma size in pixels and the division into groups of blocks. gobs times macroblocksPerGob must
// cover the picture: 176x144 is 11 by 9 macroblocks, 9 * 11 = 99; 704x576 is 44 by 36, 1584 = 18 *
// 88, two macroblock rows to a GOB.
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

// Reads advance the cursor without a limit, so it may stand past the end; the comparison turns
// that into 0 instead of a huge unsigned difference. A partly read byte counts as a whole one.
size_t BytesLeft(const Bitstream& bs) {
    const uint8_t* end = BitstreamEnd(bs);
    return bs.cursor < end ? static_cast<size_t>(end - bs.cursor) : 0;
}

// The records a VOL parse writes.
struct VolReader {
    // All members are references: fields are written into the caller's records as they are read,
    // so a header refused halfway leaves the earlier fields already changed.
    Bitstream& bs;
    VisualObjectHeader& vo;
    VolHeader& vol;
    ShortHeader& shortHeader;
};

// The visual object record.
struct VisualObjectReader {
    // Has the same member name as in VolReader, which is what lets the Get and Marker templates
    // serve both.
    Bitstream& bs;
    VisualObjectHeader& vo;
};

// n is limited to the 1..25 of GetBits. Past the end the bits are zeros, so a cut-off header gives
// zero values here, not an error.
template <typename Reader>
int32_t Get(Reader& s, int n) {
    return static_cast<int32_t>(GetBits(s.bs, n));
}

// The bit is consumed whatever its value. As bits past the end read as 0, a header cut off before
// a marker is refused at that marker.
template <typename Reader>
bool Marker(Reader& s) {
    return GetBit(s.bs) == 1;
}

// Two's complement in 13 bits, -4096..4095: 0x1FFE is 8190, has bit 12 set and becomes 8190 - 8192
// = -2.
int32_t SignExtend13(int32_t v) { return (v & 0x1000) ? v - 0x2000 : v; }

// Fills in by hand what a VOL header would have said. It only peeks, so the reader still stands on
// the picture's start marker afterwards and the picture header can be parsed from there.
int SetUpShortHeader(VolReader& s) {
    s.vol.short_video_header = 1;
    // A short-header VOL has no sprites and half-sample vectors only, also
    // on an object that decoded another VOL before.
    s.vol.sprite_enable = 0;
    s.vol.quarter_sample = 0;
    s.vol.video_object_layer_shape = 0;
    s.vol.obmc_disable = 1;
    s.vol.quant_type = 0;
    // A short-header picture resynchronises at GOB start codes (SeekGobStartCode), not at resync
    // markers.
    s.vol.resync_marker_disable = 1;
    s.vol.data_partitioned = 0;
    s.vol.reversible_vlc = 0;
    s.vol.interlaced = 0;
    s.vol.scalability = 0;
    s.vol.not_8_bit = 0;
    s.vol.complexity_estimation_disable = 1;
    s.vol.quant_precision = 5;
    s.vol.bits_per_pixel = 8;
    // The short header has no colour description, so these replace whatever a visual object header
    // left in the record.
    s.vo.colour_primaries = 1;
    s.vo.transfer_characteristics = 1;
    s.vo.matrix_coefficients = 6;
    // source_format sits in bits 4..2 of the marker's fifth byte.
    int32_t format = BytesLeft(s.bs) > 4 ? (s.bs.cursor[4] >> 2) & 7 : 0;
    // A buffer too short to hold the fifth byte gave 0 above and is refused here too. The check
    // also keeps the index inside kSourceFormats.
    if (format < 1 || format > 5) return kHeaderRefused;
    s.shortHeader.source_format = format;
    s.vol.video_object_layer_width = kSourceFormats[format].width;
    s.vol.video_object_layer_height = kSourceFormats[format].height;
    s.shortHeader.num_gobs_in_vop = kSourceFormats[format].gobs;
    s.shortHeader.num_macroblocks_in_gob = kSourceFormats[format].macroblocksPerGob;
    s.vol.vop_time_increment_resolution = 30000;
    return kOk;
}

// Each value is cut into two halves, with markers keeping long runs of zeros from looking like a
// start code. The halves must be read in exactly this order.
int ReadVbvParameters(VolReader& s) {
    int32_t first = Get(s, 15);
    if (!Marker(s)) return kHeaderRefused;
    int32_t latter = Get(s, 15);
    if (!Marker(s)) return kHeaderRefused;
    // 30 bits in all, so the sum stays below 2^30 and fits an int32_t. Halves of 1 and 2 give
    // 32768 + 2 = 32770.
    s.vol.bitRate = (first << 15) + latter;
    first = Get(s, 15);
    if (!Marker(s)) return kHeaderRefused;
    latter = Get(s, 3);
    // 15 + 3 = 18 bits. No marker follows these three bits: the 11 bits of the occupancy come
    // next, and a Marker call between them would shift the rest of the header.
    s.vol.vbvBufferSize = (first << 3) + latter;
    first = Get(s, 11);
    if (!Marker(s)) return kHeaderRefused;
    latter = Get(s, 15);
    if (!Marker(s)) return kHeaderRefused;
    s.vol.vbvOccupancy = (first << 15) + latter;
    return kOk;
}

// Called for static and GMC sprites only. The size, the position and the low-latency flag are in
// the stream for static sprites alone; GMC goes straight to the warping points.
int ReadSpriteParameters(VolReader& s) {
    if (s.vol.sprite_enable == kSpriteStatic) {
        s.vol.sprite_width = Get(s, 13);
        if (!Marker(s)) return kHeaderRefused;
        s.vol.sprite_height = Get(s, 13);
        if (!Marker(s)) return kHeaderRefused;
        if (s.vol.sprite_width == 0 || s.vol.sprite_height == 0) return kHeaderRefused;
        s.vol.sprite_left_coordinate = SignExtend13(Get(s, 13));
        // With 4:2:0 chroma an odd luma position would fall between two chroma samples. The test
        // on the lowest bit holds for negative coordinates as well.
        if (s.vol.sprite_left_coordinate & 1) return kHeaderRefused;
        if (!Marker(s)) return kHeaderRefused;
        s.vol.sprite_top_coordinate = SignExtend13(Get(s, 13));
        if (s.vol.sprite_top_coordinate & 1) return kHeaderRefused;
        if (!Marker(s)) return kHeaderRefused;
    }
    s.vol.no_of_sprite_warping_points = Get(s, 6);
    // The field is six bits wide and can say 63, while VopHeader has room for four points in du
    // and dv.
    if (s.vol.no_of_sprite_warping_points > 4) return kHeaderRefused;
    if (s.vol.no_of_sprite_warping_points == 4 && s.vol.sprite_enable == kSpriteGmc) return kHeaderRefused;
    s.vol.sprite_warping_accuracy = Get(s, 2);
    s.vol.sprite_brightness_change = Get(s, 1);
    if (s.vol.sprite_brightness_change && s.vol.sprite_enable == kSpriteGmc) return kHeaderRefused;
    if (s.vol.sprite_enable == kSpriteStatic) {
        s.vol.low_latency_sprite_enable = Get(s, 1);
        if (s.vol.low_latency_sprite_enable) return kHeaderRefused;
    }
    return kOk;
}

// Lists the flags that ask for a value in the VOP header, not the estimation method or the disable
// flags. A flag added to the record has to be added here too, or it survives from one VOL to the
// next.
void ClearComplexityFlags(ComplexityEstimation& c) {
    using C = ComplexityEstimation;
    int32_t C::*const flags[] = {
        &C::opaque, &C::transparent, &C::intra_cae, &C::inter_cae, &C::no_update, &C::upsampling,
        &C::intra_blocks, &C::inter_blocks, &C::inter4v_blocks, &C::not_coded_blocks, &C::dct_coefs, &C::dct_lines,
        &C::vlc_symbols, &C::vlc_bits, &C::apm, &C::npm, &C::interpolate_mc_q, &C::forw_back_mc_q,
        &C::halfpel2, &C::halfpel4, &C::sadct, &C::quarterpel,
    };
    for (int32_t C::*flag : flags) c.*flag = 0;
}

int ReadComplexityEstimationHeader(VolReader& s) {
    // A flag of a disabled set asks for no VOP value; an earlier VOL's value
    // must not stand in for it.
    ClearComplexityFlags(s.vol.complexity);
    s.vol.complexity.estimation_method = Get(s, 2);
    // Methods 0 and 1 share this layout; method 1 adds the version 2 set at the end. In each set
    // the disable flag is inverted: 0 means that its flags follow.
    if (s.vol.complexity.estimation_method == 0 || s.vol.complexity.estimation_method == 1) {
        s.vol.complexity.shape_complexity_estimation_disable = Get(s, 1);
        if (!s.vol.complexity.shape_complexity_estimation_disable) {
            s.vol.complexity.opaque = Get(s, 1);
            s.vol.complexity.transparent = Get(s, 1);
            s.vol.complexity.intra_cae = Get(s, 1);
            s.vol.complexity.inter_cae = Get(s, 1);
            s.vol.complexity.no_update = Get(s, 1);
            s.vol.complexity.upsampling = Get(s, 1);
        }
        s.vol.complexity.texture_complexity_estimation_set_1_disable = Get(s, 1);
        if (!s.vol.complexity.texture_complexity_estimation_set_1_disable) {
            s.vol.complexity.intra_blocks = Get(s, 1);
            s.vol.complexity.inter_blocks = Get(s, 1);
            s.vol.complexity.inter4v_blocks = Get(s, 1);
            s.vol.complexity.not_coded_blocks = Get(s, 1);
        }
        if (!Marker(s)) return kHeaderRefused;
        s.vol.complexity.texture_complexity_estimation_set_2_disable = Get(s, 1);
        if (!s.vol.complexity.texture_complexity_estimation_set_2_disable) {
            s.vol.complexity.dct_coefs = Get(s, 1);
            s.vol.complexity.dct_lines = Get(s, 1);
            s.vol.complexity.vlc_symbols = Get(s, 1);
            s.vol.complexity.vlc_bits = Get(s, 1);
        }
        s.vol.complexity.motion_compensation_complexity_disable = Get(s, 1);
        if (!s.vol.complexity.motion_compensation_complexity_disable) {
            s.vol.complexity.apm = Get(s, 1);
            s.vol.complexity.npm = Get(s, 1);
            s.vol.complexity.interpolate_mc_q = Get(s, 1);
            s.vol.complexity.forw_back_mc_q = Get(s, 1);
            s.vol.complexity.halfpel2 = Get(s, 1);
            s.vol.complexity.halfpel4 = Get(s, 1);
        }
    }
    if (!Marker(s)) return kHeaderRefused;
    if (s.vol.complexity.estimation_method == 1) {
        s.vol.complexity.version2_complexity_estimation_disable = Get(s, 1);
        if (!s.vol.complexity.version2_complexity_estimation_disable) {
            s.vol.complexity.sadct = Get(s, 1);
            s.vol.complexity.quarterpel = Get(s, 1);
        }
    }
    return kOk;
}

// Reads the VOL header up to and including `interlaced`.
int ReadVolSize(VolReader& s) {
    // The reader must be byte-aligned: the peek loads four bytes and shifts out the bits already
    // used, so at another offset the last bits would be missing.
    uint32_t code = PeekBits(s.bs, 32);
    // The bytes 00 00 80 xx to 00 00 83 xx: 16 zeros, a 1 and five zeros make the 22-bit picture
    // start code, and the low ten bits belong to the fields after it. Nothing has been consumed
    // yet, which SetUpShortHeader relies on.
    if (code >= 0x8000 && code <= 0x83FF) return SetUpShortHeader(s);
    // The sixteen start codes of a video object layer; the low four bits are its id, so 0x123 is
    // layer 3.
    if (code < 0x120 || code > 0x12F) return kHeaderRefused;
    SkipBits(s.bs, 32);
    s.vol.volId = static_cast<int32_t>(code & 0xF);
    s.vol.short_video_header = 0;

    s.vol.random_accessible_vol = Get(s, 1);
    s.vol.video_object_type_indication = Get(s, 8);
    s.vol.is_object_layer_identifier = Get(s, 1);
    if (s.vol.is_object_layer_identifier) {
        s.vol.video_object_layer_verid = Get(s, 4);
        s.vol.video_object_layer_priority = Get(s, 3);
    } else {
        // More than a default: version 1 makes ReadVolTools read a one-bit sprite_enable and skip
        // quarter_sample and the newpred and reduced-resolution flags, which such a header does
        // not contain.
        s.vol.video_object_layer_verid = 1;
    }
    s.vol.aspect_ratio_info = Get(s, 4);
    // The value 15 announces an explicit pixel aspect ratio. For other values par_width and
    // par_height are not written and mean nothing.
    if (s.vol.aspect_ratio_info == 15) {
        s.vol.par_width = Get(s, 8);
        s.vol.par_height = Get(s, 8);
    }
    s.vol.vol_control_parameters = Get(s, 1);
    if (s.vol.vol_control_parameters) {
        s.vol.chroma_format = Get(s, 2);
        // 1 is 4:2:0, the only chroma format accepted.
        if (s.vol.chroma_format != 1) return kHeaderRefused;
        s.vol.low_delay = Get(s, 1);
        s.vol.vbv_parameters = Get(s, 1);
        if (s.vol.vbv_parameters && ReadVbvParameters(s) != kOk) return kHeaderRefused;
    }
    s.vol.video_object_layer_shape = Get(s, 2);
    // Only rectangular layers pass, so the extra elements that other shapes bring into the syntax
    // need no parsing further down.
    if (s.vol.video_object_layer_shape != 0) return kHeaderRefused;
    s.vol.video_object_layer_shape_extension = 13;

    if (!Marker(s)) return kHeaderRefused;
    s.vol.vop_time_increment_resolution = Get(s, 16);
    if (s.vol.vop_time_increment_resolution == 0) return kHeaderRefused;
    if (!Marker(s)) return kHeaderRefused;
    // Counts the bits needed for the largest increment, resolution - 1: 25 gives 24 and 5 bits,
    // 30000 gives 29999 and 15 bits. A resolution of 1 counts none, yet the field still takes one
    // bit. The 16-bit resolution keeps the width at 16 or less, within the range of GetBits.
    int bits = 0;
    for (int32_t r = s.vol.vop_time_increment_resolution - 1; r > 0; r >>= 1) ++bits;
    s.vol.vopTimeIncrementBits = bits > 0 ? bits : 1;
    s.vol.fixed_vop_rate = Get(s, 1);
    if (s.vol.fixed_vop_rate) s.vol.fixed_vop_time_increment = Get(s, s.vol.vopTimeIncrementBits);

    if (!Marker(s)) return kHeaderRefused;
    s.vol.video_object_layer_width = Get(s, 13);
    if (!Marker(s)) return kHeaderRefused;
    s.vol.video_object_layer_height = Get(s, 13);
    if (!Marker(s)) return kHeaderRefused;
    // An empty picture has no frame store to set up.
    if (s.vol.video_object_layer_width == 0 || s.vol.video_object_layer_height == 0) return kHeaderRefused;
    s.vol.interlaced = Get(s, 1);
    return kOk;
}

// Reads the rest of the VOL header after `interlaced`.
int ReadVolTools(VolReader& s) {
    // Continues at the very bit where ReadVolSize stopped, so it must follow a successful
    // ReadVolSize on the same reader.
    s.vol.obmc_disable = Get(s, 1);
    // A single bit can only say none or static; GMC, with the value 2, needs the two-bit field of
    // later versions.
    s.vol.sprite_enable = Get(s, s.vol.video_object_layer_verid == 1 ? 1 : 2);
    if (s.vol.sprite_enable == kSpriteStatic || s.vol.sprite_enable == kSpriteGmc) {
        if (ReadSpriteParameters(s) != kOk) return kHeaderRefused;
    }
    s.vol.not_8_bit = Get(s, 1);
    if (s.vol.not_8_bit) return kHeaderRefused;
    // Precision fields follow in the stream only when not_8_bit is set, which was refused, so the
    // 8-bit video values are filled in.
    s.vol.quant_precision = 5;
    s.vol.bits_per_pixel = 8;

    s.vol.quant_type = Get(s, 1);
    if (s.vol.quant_type) {
        // A download that stops at once (first value 0) keeps the default.
        s.vol.load_intra_quant_mat = Get(s, 1);
        // Copied even when no download follows, since the record may still hold an earlier VOL's
        // matrix. With quant_type 0 both matrices are left as they were.
        std::memcpy(s.vol.intraQuantMatrix, kDefaultIntraQuantMatrix, 64);
        if (s.vol.load_intra_quant_mat) ReadQuantMatrix(s.bs, s.vol.intraQuantMatrix);
        s.vol.load_nonintra_quant_mat = Get(s, 1);
        std::memcpy(s.vol.nonintraQuantMatrix, kDefaultNonIntraQuantMatrix, 64);
        if (s.vol.load_nonintra_quant_mat) ReadQuantMatrix(s.bs, s.vol.nonintraQuantMatrix);
    }
    // Elements a VOL does not carry have their meaning of 0, also on an
    // object that decoded another VOL before.
    s.vol.quarter_sample = s.vol.video_object_layer_verid != 1 ? Get(s, 1) : 0;

    s.vol.complexity_estimation_disable = Get(s, 1);
    if (!s.vol.complexity_estimation_disable && ReadComplexityEstimationHeader(s) != kOk) return kHeaderRefused;

    s.vol.resync_marker_disable = Get(s, 1);
    s.vol.data_partitioned = Get(s, 1);
    // The flag exists in the stream only for partitioned data; reading it regardless would shift
    // everything after it by one bit.
    s.vol.reversible_vlc = s.vol.data_partitioned ? Get(s, 1) : 0;
    if (s.vol.video_object_layer_verid != 1) {
        s.vol.newpred_enable = Get(s, 1);
        if (s.vol.newpred_enable) return kHeaderRefused;
        s.vol.reduced_resolution_vop_enable = Get(s, 1);
        if (s.vol.reduced_resolution_vop_enable) return kHeaderRefused;
    }
    s.vol.scalability = Get(s, 1);
    // A scalable layer carries further elements here that are not parsed, so going on would
    // misread the stream.
    if (s.vol.scalability) return kHeaderRefused;
    return kOk;
}

// The inverse DCT of the choice, or for an automatic one that of the
// encoder found in the user data (the rounded one when it names none we
// know).
int ChosenInverseDct(int32_t choice, int named) {
    // The host's choice and the kinds of kit/InverseDct.h are separate enumerations, hence the
    // mapping by name. The default case takes the automatic setting and any value outside the
    // enumeration.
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
// the decoder reproduces both encoders' inverse DCTs, and ffmpeg's direct
// mode. Xvid writes a DivX string before its own in streams with B-VOPs. The
// reading position is left unchanged.
void ProbeEncoderUserData(VolReader& s) {
    // The reader is only a view with a position, so copying it back at the end undoes all the
    // scanning.
    const Bitstream saved = s.bs;
    s.vol.encoder.flatTieRoundsDown = 1;
    s.vol.encoder.fieldDirectAsFrame = 0;
    s.vol.encoder.lavcHalfPelAverages = 0;
    // Doubles as the mark that neither XviD nor Lavc has been found: the first of the two wins and
    // later ones are ignored. DivX has its own flag, as it must not keep a following XviD string
    // from counting.
    int named = kInverseDctRounded;
    bool divxSeen = false;
    // User data whose start code damage made a VOP's (TextBeforeStartCode)
    // still names the encoder.
    while (NextStartCode(s.bs)) {
        // After a 00 00 01 prefix this is the start code's value. At a short-header marker
        // NextStartCode stays on the first zero, so the byte read is 0; consuming it moves the
        // next scan on, without which the loop would never end.
        const uint32_t value = GetBits(s.bs, 8);
        if (value != 0xB2 && !(value == 0xB6 && TextBeforeStartCode(s.bs))) continue;
        const uint8_t* b = s.bs.cursor;
        // Counts up to the end of the whole buffer, not of this user data, so it only guards the
        // comparisons against reading past the end.
        size_t avail = BytesLeft(s.bs);
        if (named == kInverseDctRounded && avail >= 4 && std::memcmp(b, "XviD", 4) == 0) {
            s.vol.encoder.flatTieRoundsDown = 0;
            named = kInverseDctXvid;
        }
        if (named == kInverseDctRounded && avail >= 4 && std::memcmp(b, "Lavc", 4) == 0) {
            named = kInverseDctLavc;
            s.vol.encoder.fieldDirectAsFrame = 1;
            s.vol.encoder.lavcHalfPelAverages = 1;
        }
        if (!divxSeen && avail >= 4 && std::memcmp(b, "DivX", 4) == 0) {
            divxSeen = true;
            s.vol.encoder.userDataEncoder = 2;
            s.vol.encoder.oldEncoderVersion = 0;
            // Without all three version digits the version is not taken as old.
            if (avail >= 7) {
                // The digits are ASCII, 48 being '0': DivX503b1393 gives 5 * 100 + 0 * 10 + 3 =
                // 503.
                int version = (b[4] - 48) * 100 + (b[5] - 48) * 10 + (b[6] - 48);
                if (version < 503) {
                    s.vol.encoder.oldEncoderVersion = 1;
                } else if (version == 503) {
                    int build = 0;
                    // Index 7 holds the letter before the build number. Other characters are
                    // passed over and a zero byte ends the text: 503b1393p gives 1393, not old;
                    // 503b822 gives 822, old.
                    for (size_t i = 8; i < avail && b[i] != 0; ++i) {
                        // Saturates: only the comparison with 1000 matters.
                        if (b[i] >= '0' && b[i] <= '9' && build < 1000000) build = build * 10 + (b[i] - '0');
                    }
                    s.vol.encoder.oldEncoderVersion = build < 1000 ? 1 : 0;
                }
            }
        }
    }
    // A choice by the host replaces the inverse DCT only; the rounding, direct-mode and
    // half-sample flags set above still follow the encoder found.
    s.vol.encoder.inverseDct = ChosenInverseDct(s.vol.encoder.inverseDctChoice, named);
    s.bs = saved;
}

}  // namespace

// Expects the reader just after the visual object start code. A refusal leaves it in the middle of
// the header.
int ParseVisualObject(Bitstream& bs, VisualObjectHeader& vo) {
    VisualObjectReader s{bs, vo};
    s.vo.is_visual_object_identifier = Get(s, 1);
    if (s.vo.is_visual_object_identifier) {
        s.vo.visual_object_verid = Get(s, 4);
        s.vo.visual_object_priority = Get(s, 3);
    } else {
        s.vo.visual_object_verid = 1;
    }
    s.vo.visual_object_type = Get(s, 4);
    if (s.vo.visual_object_type != 1) return kNotVideo;
    // Set ahead of the optional elements, so that a header without them does not inherit these two
    // from an earlier visual object.
    s.vo.video_range = 0;
    s.vo.matrix_coefficients = 1;
    s.vo.video_signal_type = Get(s, 1);
    if (s.vo.video_signal_type) {
        s.vo.video_format = Get(s, 3);
        s.vo.video_range = Get(s, 1);
        s.vo.colour_description = Get(s, 1);
        if (s.vo.colour_description) {
            s.vo.colour_primaries = Get(s, 8);
            s.vo.transfer_characteristics = Get(s, 8);
            s.vo.matrix_coefficients = Get(s, 8);
        }
    }
    return kOk;
}

// Expects the reader on the start code itself, a VOL's or a short-header picture's. The size part
// runs first because it decides which of the two it is; the tools and the user data probe apply to
// a real VOL only.
int ParseVolHeader(Bitstream& bs, VisualObjectHeader& vo, VolHeader& vol, ShortHeader& shortHeader) {
    VolReader s{bs, vo, vol, shortHeader};
    int status = ReadVolSize(s);
    // Short-header streams carry no user data.
    if (status == kOk && s.vol.short_video_header) s.vol.encoder.inverseDct = ChosenInverseDct(s.vol.encoder.inverseDctChoice, 0);
    if (status != kOk || s.vol.short_video_header) return status;
    status = ReadVolTools(s);
    if (status != kOk) return status;
    ProbeEncoderUserData(s);
    return kOk;
}

// Gives the size without the rest: it stops after interlaced and leaves the tool and encoder
// fields untouched, so for a real VOL the record is not enough to decode with.
int ParseVolSize(Bitstream& bs, VisualObjectHeader& vo, VolHeader& vol, ShortHeader& shortHeader) {
    VolReader s{bs, vo, vol, shortHeader};
    return ReadVolSize(s);
}

// The caller puts the defaults into the matrix first, since an empty list leaves it alone. A full
// list of 64 values has no closing 0, and none is read. Past the end of the data the zeros read
// there end the list.
void ReadQuantMatrix(Bitstream& bs, uint8_t matrix[64]) {
    uint8_t last = 0;
    int i = 0;
    for (; i < 64; ++i) {
        uint8_t value = static_cast<uint8_t>(GetBits(bs, 8));
        if (value == 0) break;
        // Values arrive in scan order and are stored by rows: the third one, i = 2, goes to
        // position 8, the start of the second row.
        matrix[kZigzag[i]] = value;
        last = value;
    }
    // A list ended by 0 repeats its last value to the end of the scan; one
    // that starts with 0 (not allowed by the standard) changes nothing.
    if (i > 0) {
        // For the list 8, 16, 0 the first loop stops at i = 2 and the other 62 positions all get
        // 16.
        for (; i < 64; ++i) matrix[kZigzag[i]] = last;
    }
}

}  // namespace m4v
