// The records of the stream headers, one per header the syntax has: visual
// object, video object layer (with its complexity estimation set and what
// the encoder's user data tells), VOP (with its complexity estimation
// values) and short-header picture. Each parser fills its own. Fields that
// carry a syntax element keep the standard's spelling (ISO/IEC 14496-2).
#pragma once
#include <cstdint>

namespace m4v {

enum VopCodingType : int32_t { kVopI = 0, kVopP = 1, kVopB = 2, kVopS = 3 };

enum SpriteMode : int32_t { kSpriteNone = 0, kSpriteStatic = 1, kSpriteGmc = 2 };

// The host's inverse DCT setting, numbered as the C interface's M4VDEC_IDCT_*.
enum InverseDctChoice : int32_t { kIdctAuto = 0, kIdctExact = 1, kIdctXvid = 2, kIdctLavc = 3 };

struct VisualObjectHeader {
    int32_t is_visual_object_identifier;
    int32_t visual_object_verid;
    int32_t visual_object_priority;
    int32_t visual_object_type;
    int32_t video_signal_type;
    int32_t video_format;
    int32_t video_range;
    int32_t colour_description;
    int32_t colour_primaries;
    int32_t transfer_characteristics;
    int32_t matrix_coefficients;
};

// define_vop_complexity_estimation_header: which values the VOP headers carry.
struct ComplexityEstimation {
    int32_t estimation_method;
    int32_t shape_complexity_estimation_disable;
    int32_t opaque;
    int32_t transparent;
    int32_t intra_cae;
    int32_t inter_cae;
    int32_t no_update;
    int32_t upsampling;
    int32_t texture_complexity_estimation_set_1_disable;
    int32_t intra_blocks;
    int32_t inter_blocks;
    int32_t inter4v_blocks;
    int32_t not_coded_blocks;
    int32_t texture_complexity_estimation_set_2_disable;
    int32_t dct_coefs;
    int32_t dct_lines;
    int32_t vlc_symbols;
    int32_t vlc_bits;
    int32_t motion_compensation_complexity_disable;
    int32_t apm;
    int32_t npm;
    int32_t interpolate_mc_q;
    int32_t forw_back_mc_q;
    int32_t halfpel2;
    int32_t halfpel4;
    int32_t version2_complexity_estimation_disable;
    int32_t sadct;
    int32_t quarterpel;
};

// What the encoder's user data says about its reconstruction.
struct EncoderInfo {
    int32_t userDataEncoder;
    int32_t oldEncoderVersion;
    // 1: flat DC-only blocks round a half down, (dc + 3) >> 3, as the inverse
    // DCT of most encoders' reconstruction does; 0 (XviD streams, and records
    // no VOL header has set): (dc + 4) >> 3.
    int32_t flatTieRoundsDown;
    // The inverse DCT the host asks for (an InverseDctChoice), which the VOL
    // parse honours, and the one in use (an InverseDctKind of
    // kit/InverseDct.h): for an automatic choice, that of the encoder the
    // user data names, else the exact one.
    int32_t inverseDctChoice;
    int32_t inverseDct;
    // 1 (ffmpeg's encoder, user data "Lavc"): a direct macroblock whose
    // co-located macroblock is field-predicted is reconstructed in frame
    // direct mode from that macroblock's frame vector, as the encoder's own
    // reconstruction does (its per-picture PSNR against the source comes out
    // the same to the last digit); 0: the field direct mode of the standard.
    int32_t fieldDirectAsFrame;
    // 1 (user data "Lavc"): the half-sample averages of P-VOPs with
    // rounding_control 1 are ffmpeg's encoder's (kRoundingLavc of
    // kit/MotionCopy.h), as its own reconstruction makes them (its
    // per-picture PSNR agrees to the last digit); 0: the standard's.
    int32_t lavcHalfPelAverages;
};

// Video object layer, in the order of the syntax.
struct VolHeader {
    int32_t volId;  // video_object_layer_id, from the start code
    int32_t short_video_header;
    int32_t random_accessible_vol;
    int32_t video_object_type_indication;
    int32_t is_object_layer_identifier;
    int32_t video_object_layer_verid;
    int32_t video_object_layer_priority;
    int32_t aspect_ratio_info;
    int32_t par_width;
    int32_t par_height;
    int32_t vol_control_parameters;
    int32_t chroma_format;
    int32_t low_delay;
    int32_t vbv_parameters;
    int32_t bitRate;        // bit_rate, both halves
    int32_t vbvBufferSize;  // vbv_buffer_size, both halves
    int32_t vbvOccupancy;   // vbv_occupancy, both halves
    int32_t video_object_layer_shape;
    int32_t video_object_layer_shape_extension;
    int32_t vop_time_increment_resolution;
    int32_t vopTimeIncrementBits;  // width of vop_time_increment
    int32_t fixed_vop_rate;
    int32_t fixed_vop_time_increment;
    int32_t video_object_layer_width;
    int32_t video_object_layer_height;
    int32_t interlaced;
    int32_t obmc_disable;
    int32_t sprite_enable;
    int32_t sprite_width;
    int32_t sprite_height;
    int32_t sprite_left_coordinate;
    int32_t sprite_top_coordinate;
    int32_t no_of_sprite_warping_points;
    int32_t sprite_warping_accuracy;
    int32_t sprite_brightness_change;
    int32_t low_latency_sprite_enable;
    int32_t not_8_bit;
    int32_t quant_precision;
    int32_t bits_per_pixel;
    int32_t quant_type;
    int32_t load_intra_quant_mat;
    uint8_t intraQuantMatrix[64];  // natural order
    int32_t load_nonintra_quant_mat;
    uint8_t nonintraQuantMatrix[64];
    int32_t quarter_sample;
    ComplexityEstimation complexity;
    int32_t complexity_estimation_disable;
    int32_t resync_marker_disable;
    int32_t data_partitioned;
    int32_t reversible_vlc;
    int32_t newpred_enable;
    int32_t reduced_resolution_vop_enable;
    int32_t scalability;
    EncoderInfo encoder;
};

// The per-VOP complexity estimation values (stored only).
struct ComplexityValues {
    int32_t dcecs_opaque;
    int32_t dcecs_transparent;
    int32_t dcecs_intra_cae;
    int32_t dcecs_inter_cae;
    int32_t dcecs_no_update;
    int32_t dcecs_upsampling;
    int32_t dcecs_intra_blocks;
    int32_t dcecs_not_coded_blocks;
    int32_t dcecs_dct_coefs;
    int32_t dcecs_dct_lines;
    int32_t dcecs_vlc_symbols;
    int32_t dcecs_vlc_bits;
    int32_t dcecs_inter_blocks;
    int32_t dcecs_inter4v_blocks;
    int32_t dcecs_apm;
    int32_t dcecs_npm;
    int32_t dcecs_interpolate_mc_q;
    int32_t dcecs_forw_back_mc_q;
    int32_t dcecs_halfpel2;
    int32_t dcecs_halfpel4;
    int32_t dcecs_sadct;
    int32_t dcecs_quarterpel;
};

struct VopHeader {
    int32_t vop_coding_type;
    int32_t moduloTimeBaseCount;  // ones of modulo_time_base
    int32_t vop_time_increment;
    int32_t vop_coded;
    int32_t vop_rounding_type;
    int32_t intra_dc_vlc_thr;
    int32_t top_field_first;
    int32_t alternate_vertical_scan_flag;
    int32_t du[4];
    int32_t dv[4];
    int32_t brightness_change_factor;
    int32_t vop_quant;
    int32_t vop_fcode_forward;
    int32_t vop_fcode_backward;
    ComplexityValues complexity;
};

// Short-header picture layer and the GOB layer of the picture being decoded.
struct ShortHeader {
    int32_t temporal_reference;
    int32_t split_screen_indicator;
    int32_t document_camera_indicator;
    int32_t full_picture_freeze_release;
    int32_t source_format;
    int32_t picture_coding_type;
    int32_t shortHeaderQuant;  // PQUANT
    int32_t num_gobs_in_vop;
    int32_t num_macroblocks_in_gob;
    int32_t gob_number;
    int32_t gob_frame_id;
};

}  // namespace m4v
