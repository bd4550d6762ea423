// The one context record of a decoder object. Every parser and decoder reads
// and writes it; it owns every buffer decoding needs. A new object's state is
// all zero. Fields that carry a syntax element keep the standard's spelling.
#pragma once
#include <cstdint>
#include "kit/BitWindow.h"
#include "kit/KitTypes.h"

namespace m4v {

// One picture of the frame store. Moved as a whole when references rotate.
struct FrameBuffer {
    uint8_t* yPlane;  // allocations (owned)
    uint8_t* uPlane;  // Cb
    uint8_t* vPlane;  // Cr
    int32_t yStride;
    int32_t vStride;
    int32_t uStride;
    uint8_t* yOrigin;  // first visible sample
    uint8_t* uOrigin;
    uint8_t* vOrigin;
    int32_t codingType;
    int64_t time;
};

// Per-macroblock motion record, kept across VOPs.
struct MacroblockInfo {
    MotionVector mv[4];
    uint8_t available;   // passed in the current video packet of the current VOP
    uint8_t mbType;      // 0 INTER, 1 INTER+Q, 2 INTER4V, 3 INTRA, 4 INTRA+Q
    uint8_t notCoded;
    uint8_t fieldFlags;  // bit 0 field_prediction, bit 1/2 top/bottom field reference
};
static_assert(sizeof(MacroblockInfo) == 20, "MacroblockInfo is a 20-byte record");

enum FieldFlag : uint8_t {
    kFieldPrediction = 1,
    kForwardTopFieldReference = 2,
    kForwardBottomFieldReference = 4,
};

// Field vectors of one field-predicted macroblock, as decoded.
struct FieldVectors {
    MotionVector top;
    MotionVector bottom;
};

// DC/AC predictors of one block position (intra prediction store).
struct BlockPredictionRecord {
    const BlockPredictionRecord* left;       // predictor A
    const BlockPredictionRecord* upperLeft;  // predictor B
    const BlockPredictionRecord* above;      // predictor C
    int16_t column[8];  // [1..7]: levels at raster 8, 16, .., 56 after AC prediction
    int16_t row[8];     // [1..7]: levels at raster 1..7 after AC prediction
    int16_t dc;         // reconstructed DC, negative when unavailable
};

// savedUpperLeft holds blocks 3, 4 and 5.
constexpr int kSavedBlockBase = 3;

struct PredictionSlot {
    BlockPredictionRecord block[6];
};

// Per-macroblock record of a data-partitioned video packet.
struct PartitionRecord {
    int16_t dcDiff[6];
    uint8_t mbType;
    uint8_t notCoded;  // P/S-VOPs: the macroblock's not_coded bit
    uint8_t mcsel;     // S-VOPs: the macroblock's mcsel
    uint8_t acPredFlag;
    uint8_t cbp;
    uint8_t quant;
};
static_assert(sizeof(PartitionRecord) == 18, "PartitionRecord is an 18-byte record");

enum MacroblockDamage : uint8_t {
    kMacroblockMissing = 0,       // not reached by any packet yet
    kMacroblockDecoded = 1,
    kMacroblockTextureLost = 2,   // predicted (or DC kept) without its lost residual
    kMacroblockConcealed = 3,
};

// The host's inverse DCT setting, numbered as the C interface's M4VDEC_IDCT_*.
enum InverseDctChoice : int32_t { kIdctAuto = 0, kIdctExact = 1, kIdctXvid = 2, kIdctLavc = 3 };

enum VopCodingType : int32_t { kVopI = 0, kVopP = 1, kVopB = 2, kVopS = 3 };

enum SpriteMode : int32_t { kSpriteNone = 0, kSpriteStatic = 1, kSpriteGmc = 2 };

// Where references are padded from: the macroblock-aligned decoded picture
// (what the encoders predict from) or the VOP's own edge.
enum PaddingMode : int32_t { kPadFromAlignedPicture = 0, kPadFromVopEdge = 1 };

struct DecoderState {
    // Encoder user data.
    int32_t userDataEncoder;
    int32_t oldEncoderVersion;
    // 1: flat DC-only blocks round a half down, (dc + 3) >> 3, as the inverse
    // DCT of most encoders' reconstruction does; 0 (XviD streams, and states
    // no VOL header has set): (dc + 4) >> 3.
    int32_t flatTieRoundsDown;
    // The inverse DCT the host asks for (an InverseDctChoice), and the one
    // in use (an InverseDctKind of kit/InverseDct.h): for an automatic
    // choice, that of the encoder the user data names, else the exact one.
    int32_t inverseDctChoice;
    int32_t inverseDct;

    Bitstream bs;

    // Visual object.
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

    // VolHeader, in the order of the syntax.
    int32_t volId;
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
    int32_t bitRate;
    int32_t vbvBufferSize;
    int32_t vbvOccupancy;
    int32_t video_object_layer_shape;
    int32_t video_object_layer_shape_extension;
    int32_t vop_time_increment_resolution;
    int32_t vopTimeIncrementBits;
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
    int32_t complexity_estimation_disable;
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
    int32_t resync_marker_disable;
    int32_t data_partitioned;
    int32_t reversible_vlc;
    int32_t newpred_enable;
    int32_t reduced_resolution_vop_enable;
    int32_t scalability;

    // VopHeader.
    int32_t vop_coding_type;
    int32_t moduloTimeBaseCount;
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
    // Per-VOP complexity estimation values (stored only).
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
    // Short-header picture.
    int32_t temporal_reference;
    int32_t split_screen_indicator;
    int32_t document_camera_indicator;
    int32_t full_picture_freeze_release;
    int32_t source_format;
    int32_t picture_coding_type;
    int32_t shortHeaderQuant;
    int32_t num_gobs_in_vop;
    int32_t num_macroblocks_in_gob;
    // GOB layer of the picture being decoded.
    int32_t gobNumber;
    int32_t gobMacroblockCount;
    int32_t gob_number;
    int32_t gob_frame_id;

    // Macroblock geometry.
    int32_t mb_width;
    int32_t mb_height;
    int32_t mbCount;
    int32_t macroblockNumberBits;

    // Per-macroblock arrays and kit records (null when absent).
    MacroblockInfo* macroblockInfo;
    uint8_t* quantRow;                        // mb_width + 1 entries
    BlockPredictionRecord savedUpperLeft[3];  // dc of blocks 3, 4, 5 above-left
    PredictionSlot* predictionSlots;          // mb_width + 1 slots
    PartitionRecord* partitionRecords;
    // What became of each macroblock of the picture being decoded (a
    // MacroblockDamage value); the loops mark what they decode.
    uint8_t* macroblockDamage;
    void* intraQuantSpec;
    void* interQuantSpec;
    void* warpSpec;

    // Reference bookkeeping.
    int32_t backwardHeld;
    int32_t directModePeriod;
    FieldVectors* fieldVectors;
    int32_t TRB;
    int32_t TRD;
    int64_t previousAnchorTime;
    int64_t lastAnchorTime;
    int64_t timeBase;
    int64_t bTimeBase;

    FrameBuffer spriteFrame;
    FrameBuffer currentFrame;
    FrameBuffer forwardFrame;
    FrameBuffer backwardFrame;
    FrameBuffer* outputFrame;
    // A host that shows an anchor only once the next anchor has decoded (the
    // C interface in display order) asks set-up for one more frame, and names
    // the picture it still holds by its luminance allocation: decoding never
    // writes into that picture but into the spare frame in its place.
    int32_t spareFrameWanted;
    FrameBuffer spareFrame;
    const uint8_t* heldPicture;

    int32_t intraReferenceMode;
    int32_t paddingMode;  // PaddingMode
    // Largest VOL (or static sprite) set-up accepts, in luminance samples; 0
    // leaves only the 13-bit limit of the size fields.
    uint32_t maxPixels;
    // What the last stream headers came to: kOk, kHeaderRefused,
    // kPictureTooLarge or kOutOfMemory.
    int32_t headerStatus;

    // Damage of the last picture: macroblocks lost and concealed, or rebuilt
    // without their lost texture.
    int32_t concealedMacroblocks;
    // Anchors decoded since set-up: an I-VOP conceals from the previous one.
    int32_t anchorsDecoded;

    // Working buffers, allocated by set-up with the frame store.
    int16_t* residual;       // six blocks of 64 coefficients
    uint8_t* scratchLuma;    // 16x16 luminance block, step 16 (B-VOP backward prediction)
    uint8_t* scratchChroma;  // two 8x8 blocks, step 8
    uint8_t* scratchPlane;   // luminance plane of the frame geometry (deinterlacing output)

    // Number of decoder objects sharing this state (assignment shares it).
    int32_t holders;
};

}  // namespace m4v
