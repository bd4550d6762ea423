// Sprite warping and global motion compensation (ISO/IEC 14496-2 7.8), and
// the set-up record of one VOP's warping.
#pragma once
#include <cstdint>
#include "kit/KitTypes.h"

namespace m4v {

// Two's-complement 128-bit integer for the perspective coefficients.
struct WarpWide {
    uint64_t lo;
    uint64_t hi;
};

// Numerator of a warped coordinate: base + perI * i + perJ * j.
struct WarpLinear {
    int64_t base;
    int64_t perI;
    int64_t perJ;
};

struct WarpWideLinear {
    WarpWide base;
    WarpWide perI;
    WarpWide perJ;
};

// The warping of one plane (luminance, or both chrominance planes).
struct PlaneWarp {
    WarpLinear f;  // one to three points: F = f /// 2^shift, G = g /// 2^shift
    WarpLinear g;
    int32_t shift;
    int64_t bias;       // N /// 2^shift == (N + bias) >> shift
    WarpWideLinear pf;  // four points: F = pf /// pd, G = pg /// pd
    WarpWideLinear pg;
    WarpWideLinear pd;
    WarpRect ref;                        // reference rectangle of this plane
    int32_t dstX0, dstY0, dstX1, dstY1;  // writable area: the VOP padded to whole macroblocks
};

// The warping of one VOP, set by InitWarp; the warping calls refuse a
// record whose last InitWarp failed.
struct WarpSpec {
    int32_t ready;
    int32_t perspective;
    int32_t sampleBits;    // log2(s), s = 2^(sprite_warping_accuracy + 1)
    int32_t roundingTerm;  // s^2 / 2 - rounding
    int32_t quarterSample;
    int32_t fcode;
    PlaneWarp luma;
    PlaneWarp chroma;
};

// Fills `warpSpec` with the warping from VOP coordinates to reference
// coordinates for this VOP's trajectory.
int InitWarp(WarpSpec* warpSpec, const int32_t du[4], const int32_t dv[4], int numPoints, int spriteEnable,
             int accuracy, int rounding, int quarterSample, int fcode, const WarpRect& referenceRect,
             const WarpRect& vopRect);

// `ref` points at the reference plane's sample of reference coordinate
// (referenceRect.x, referenceRect.y); `dst` at the destination plane's sample
// of VOP coordinate (0, 0). Writes the samples of `dstRect` (VOP coordinates).
int WarpLuma(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, const WarpRect& dstRect,
             const WarpSpec* warpSpec);
// The same for both chrominance planes; `dstRect` in chrominance coordinates.
int WarpChroma(const uint8_t* cbRef, int cbRefStep, const uint8_t* crRef, int crRefStep, uint8_t* cbDst,
               int cbDstStep, uint8_t* crDst, int crDstStep, const WarpRect& dstRect, const WarpSpec* warpSpec);

int ApplyBrightnessChange(uint8_t* plane, int step, int width, int height, int factor);

// Global motion vector of the macroblock at sample position (x, y).
int GetGmcVector(int x, int y, MotionVector* vector, const WarpSpec* warpSpec);

}  // namespace m4v
