// The block predictor: one direction of one macroblock, from one reference,
// for P-, S- and B-VOPs and short-header pictures alike. Frame (one vector),
// four vectors or field motion; luminance and chrominance; half or quarter
// sample; the rounding control of the VOP. Coded residual blocks are added
// as the prediction is written, in frame or field DCT order.
#pragma once
#include <cstdint>

#include "kit/KitTypes.h"

namespace m4v {

enum class MotionShape { kFrame, kFourVectors, kField };

// The motion of one direction, every vector already clipped.
struct MacroblockMotion {
    MotionShape shape;
    // kFrame: luma[0]; kFourVectors: one per 8x8 block; kField: luma[0]
    // the top and luma[1] the bottom field's vector, in field rows.
    MotionVector luma[4];
    // kField: the reference field (0 even rows, 1 odd rows) of the top and
    // bottom destination fields.
    int fieldRef[2];
    // Half-sample chrominance vectors: chroma[0] for frame motion, one per
    // field for field motion.
    MotionVector chroma[2];
    bool quarterSample;
    int rounding;  // rounding_control
    // Half-sample copies with rounding_control 1 average as ffmpeg's encoder
    // does (kRoundingLavc); quarter-sample filters are unaffected.
    bool lavcAverages;
};

// The macroblock's samples in one frame: its top-left sample of each plane.
struct MacroblockSamples {
    uint8_t* y;
    int yStride;
    uint8_t* cb;
    uint8_t* cr;
    int cStride;
};

struct MacroblockReference {
    const uint8_t* y;
    int yStride;
    const uint8_t* cb;
    const uint8_t* cr;
    int cStride;
};

// Decoded residual blocks (six of 64 values, rows of 16 bytes) and which of
// them are coded (cbp, bit 5 block 0 .. bit 0 block 5); dctType 1 puts the
// luminance blocks on field rows.
struct MacroblockResidual {
    const int16_t* blocks;
    int cbp;
    int dctType;
};

void PredictMacroblock(const MacroblockReference& ref, const MacroblockMotion& m, const MacroblockSamples& dst,
                       const MacroblockResidual& residual);
// The chrominance of `m` alone (the luminance predicted otherwise, by OBMC).
void PredictMacroblockChroma(const MacroblockReference& ref, const MacroblockMotion& m, const MacroblockSamples& dst,
                             const MacroblockResidual& residual);
// The prediction alone.
void PredictMacroblock(const MacroblockReference& ref, const MacroblockMotion& m, const MacroblockSamples& dst);

// Adds the coded luminance residual blocks (lumaCbp bit 3 block 0 .. bit 0
// block 3) at frame or field (dctType 1) positions.
void AddLumaResidual(const int16_t* residual, int lumaCbp, uint8_t* dst, int stride, int dctType);

}  // namespace m4v
