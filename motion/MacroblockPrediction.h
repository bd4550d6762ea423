// Macroblock-level building blocks of the P-VOP, GMC S-VOP and short-header
// loops: plane addressing, the vector stage of inter macroblocks and the ways
// an inter, skipped or GMC macroblock is reconstructed (inter ones by the
// block predictor of motion/BlockPredictor.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/DecoderState.h"
#include "motion/MotionVectors.h"

namespace m4v {

// Planes, reference areas and interpolation settings of one predicted VOP.
struct PredictionContext {
    ReferenceArea lumaArea;
    ReferenceArea chromaArea;
    int unit;      // luminance vector unit: 2 half-sample, 4 quarter-sample
    int rnd;       // rounding_control
    bool lavcAverages;  // half-sample averages of ffmpeg's encoder (MacroblockMotion)
    bool altScan;  // alternate_vertical_scan_flag of an interlaced VOP
    uint8_t* dst[3];        // current frame origins: Y, Cb, Cr
    int dstStride[3];
    const uint8_t* ref[3];  // reference frame origins
    int refStride[3];
};

PredictionContext MakePredictionContext(const DecoderState& s, int rnd);

// Samples of one macroblock in the current and reference planes.
struct MacroblockPlanes {
    uint8_t* dst[3];
    const uint8_t* ref[3];
};

MacroblockPlanes PlanesAt(const PredictionContext& c, int row, int column);

// The vectors an inter macroblock is predicted with, all clipped.
struct InterVectors {
    MotionVector luma[4];
    MotionVector chroma;
    MotionVector field[2];        // top, bottom field vectors (field rows)
    MotionVector fieldChroma[2];
};

// What OBMC of a macroblock needs once its right neighbour is parsed.
struct ObmcCarry {
    MotionVector own[4];
    int lumaCbp;  // bit 3 block 0 .. bit 0 block 3
    int dctType;
};

// Reads the vectors of a coded inter macroblock (mbType 0..2) into
// `info.mv`; a field-predicted one also fills its FieldVectorStore entry.
int ReadInterVectors(DecoderState& s, MacroblockInfo& info, int index, int row, int column, int mbType,
                     bool fieldPrediction);
// Clips the stored vectors of a coded inter macroblock and derives its
// chrominance vectors.
void ClipInterVectors(const DecoderState& s, const PredictionContext& c, const MacroblockInfo& info, int index,
                      int row, int column, int mbType, bool fieldPrediction, InterVectors* v);
// A GMC macroblock's vector from the warping, in all four of `info.mv`.
void StoreGmcVector(const DecoderState& s, MacroblockInfo& info, int row, int column);
void ZeroVectors(MacroblockInfo& info);

// Co-located copy of a skipped macroblock: all planes, or chrominance only
// when OBMC predicts its luminance.
void CopySkippedMacroblock(const PredictionContext& c, int row, int column);
void CopySkippedChroma(const PredictionContext& c, int row, int column);

// Inter macroblock without OBMC (and every field-predicted one): decodes its
// residual, then the block predictor predicts it and adds the residual.
int ReconstructInterMacroblock(DecoderState& s, const PredictionContext& c, int row, int column, int fieldFlags,
                               bool fourVectors, int cbp, int quant, int dctType, const InterVectors& v);
// OBMC macroblock: decodes the whole residual and reconstructs chrominance;
// the luminance waits in the residual buffer for RunObmc.
int DecodeOverlappedTexture(DecoderState& s, const PredictionContext& c, int row, int column, int cbp, int quant,
                            const InterVectors& v);
void RunObmc(const DecoderState& s, const PredictionContext& c, const ObmcCarry& carry, int index, int row,
             int column);
// True when the macroblock's luminance is predicted by OBMC.
bool UsesObmc(const MacroblockInfo& info);
int ReconstructGmcMacroblock(DecoderState& s, const PredictionContext& c, int row, int column, int cbp, int quant,
                             int dctType);

// Short-header inter macroblock: one clipped vector, rounding control 0,
// H.263 residual blocks.
int ReconstructShortHeaderMacroblock(DecoderState& s, const PredictionContext& c, int row, int column, int cbp,
                                     int quant, MotionVector luma);

}  // namespace m4v
