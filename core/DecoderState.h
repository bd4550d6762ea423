// The context record of a decoder object, split by what it holds: the stream
// headers (bitstream/Headers.h), the frames and references, the
// per-macroblock records, scratch buffers and the kit's set-ups. It owns
// every buffer decoding needs; a new object's state is all zero. Fields that
// carry a syntax element keep the standard's spelling, the others are
// camelCase.
#pragma once
#include <cstdint>
#include "bitstream/Headers.h"
#include "kit/BitWindow.h"
#include "kit/KitTypes.h"
#include "kit/QuantSetup.h"
#include "kit/Warp.h"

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
    uint8_t fieldFlags;  // FieldFlag bits
};
static_assert(sizeof(MacroblockInfo) == 20, "MacroblockInfo is a 20-byte record");

enum FieldFlag : uint8_t {
    kFieldPrediction = 1,
    kForwardTopFieldReference = 2,
    kForwardBottomFieldReference = 4,
    // A P-VOP macroblock lost and concealed: whether it was skipped, which
    // tells whether the B-VOPs before it have bits for theirs, is not known.
    kNotCodedUnknown = 8,
};

// Field vectors of one field-predicted macroblock, as decoded.
struct FieldVectors {
    MotionVector top;
    MotionVector bottom;
};

// The motion of one B-VOP macroblock as its loop predicted it: a forward
// and a backward luminance vector in the stream's units (the mean of the
// block vectors in direct mode) and which of them it used. What concealment
// tries from the intact neighbours of a lost macroblock.
struct BidirectionalMotion {
    MotionVector forward;
    MotionVector backward;
    uint8_t directions;  // a BidirectionalDirection set
};

enum BidirectionalDirection : uint8_t {
    kPredictForward = 1,
    kPredictBackward = 2,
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
    kMacroblockReadBack = 4,      // an intra one decoded from texture read back after damage
    kMacroblockReadBackReplaced = 5,  // one of those the concealment replaced (its samples as
                                      // trusted by later checks as the read-back ones)
};

// Where references are padded from: the macroblock-aligned decoded picture
// (what the encoders predict from) or the VOP's own edge.
enum PaddingMode : int32_t { kPadFromAlignedPicture = 0, kPadFromVopEdge = 1 };

// The frame store and the reference bookkeeping of the VOP sequence.
struct Frames {
    FrameBuffer current;
    FrameBuffer forward;
    FrameBuffer backward;
    FrameBuffer sprite;
    FrameBuffer* output;
    // A host that shows an anchor only once the next anchor has decoded (the
    // C interface in display order) asks set-up for one more frame, and names
    // the picture it still holds by its luminance allocation: decoding never
    // writes into that picture but into the spare frame in its place.
    int32_t spareWanted;
    FrameBuffer spare;
    const uint8_t* heldPicture;

    int32_t backwardHeld;
    int32_t directModePeriod;
    int32_t TRB;
    int32_t TRD;
    int64_t previousAnchorTime;
    int64_t lastAnchorTime;
    int64_t timeBase;
    int64_t bTimeBase;
    // Anchors decoded since set-up: an I-VOP conceals from the previous one.
    int32_t anchorsDecoded;
};

// The skipped macroblocks a B-VOP packet may infer among those its backward
// anchor lost: one pass over the packet for each count up to this one.
constexpr int kMaxInferredSkips = 8;
// Per packet macroblock and count: the cost of taking a record, that of
// taking none, and the search's running total (one more macroblock); then
// bytes of the kind of macroblock, the choice and a trial choice.
inline int32_t SkipSearchEntries(int32_t count) { return 3 * (kMaxInferredSkips + 1) * (count + 1) + count; }

// Macroblock geometry and the per-macroblock records (null when absent).
struct MacroblockRecords {
    int32_t width;
    int32_t height;
    int32_t count;
    int32_t numberBits;  // width of macroblock_number

    MacroblockInfo* info;
    // The records as the last predicted VOP before the current VOP left
    // them (an I-VOP clears the records, not these): the motion the current
    // picture is likeliest to go on with, for concealment.
    MacroblockInfo* previousMotion;
    uint8_t* quantRow;                        // width + 1 entries
    BlockPredictionRecord savedUpperLeft[3];  // dc of blocks 3, 4, 5 above-left
    PredictionSlot* predictionSlots;          // width + 1 slots
    PartitionRecord* partitionRecords;
    // Reversible-VLC VOLs: where each macroblock's texture begins in a
    // damaged packet, as found reading it back.
    int64_t* textureStarts;
    FieldVectors* fieldVectors;
    // B-VOPs: the motion of each macroblock of the picture being decoded,
    // valid where the damage map shows it decoded or concealed.
    BidirectionalMotion* bidirectionalMotion;
    // B-VOPs: the working tables of the search for the skipped macroblocks
    // among those the backward anchor lost, SkipSearchEntries(count) entries.
    int32_t* skipSearch;
    // What became of each macroblock of the picture being decoded (a
    // MacroblockDamage value), written by the macroblock walk: through the
    // VOP only where it meets damage (until `damageWritten`, every
    // macroblock the walk passed was decoded; after, the run passed from
    // `decodedRun` on waits for the next mark), whole when the walk ends.
    uint8_t* damage;
    // The records hold an I-VOP's (no motion) rather than the vectors of
    // the picture before: set by an I-VOP, cleared by the next P- or S-VOP.
    bool intraRecords;
    int32_t decodedRun;
    uint8_t damageWritten;
};

// Working buffers, allocated by set-up with the frame store.
struct Scratch {
    int16_t* residual;  // six blocks of 64 coefficients
    uint8_t* luma;      // 16x16 luminance block, step 16 (B-VOP backward prediction)
    uint8_t* chroma;    // two 8x8 blocks, step 8
    uint8_t* plane;     // luminance plane of the frame geometry (deinterlacing output)
};

struct DecoderState {
    Bitstream bs;
    VisualObjectHeader vo;
    VolHeader vol;
    VopHeader vop;
    ShortHeader shortHeader;

    Frames frames;
    MacroblockRecords mb;
    Scratch scratch;
    // Set-ups of the VOL's dequantisation and of the VOP's warping.
    QuantSpec intraQuant;
    QuantSpec interQuant;
    WarpSpec warp;

    // The host's settings.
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
};

}  // namespace m4v
