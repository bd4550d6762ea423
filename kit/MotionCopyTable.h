// The table behind kit/MotionCopy.h: half-sample predictions (ISO/IEC
// 14496-2 7.6.2), quarter-sample predictions (7.6.2.1) and the B-VOP
// averages, filled from the processor's level (kit/CpuFeatures.h). The
// portable functions declared here are the reference; the variants of
// kit/x86/ give the same results bit for bit.
#pragma once
#include <cstdint>

#include "kit/KitTables.h"

namespace m4v {

// A width x height half-sample prediction (width 8 or 16, height 4, 8 or
// 16; hp = ((y&1)<<1)|(x&1), rnd = rounding_control), stored as it is or,
// with a residual (int16 rows residualStep bytes apart), added to it and
// clamped to 0..255.
using HalfPelFunction = void (*)(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height,
                                 int hp, int rnd, const int16_t* residual, int residualStep);
// The whole quarter-sample prediction of a width x height block (8 x 8,
// 16 x 8 or 16 x 16; qp = ((y&3)<<2)|(x&3)), reading the block, one more
// row and one more column of `ref`.
using QuarterPelFunction = void (*)(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width,
                                    int height, int qp, int rnd);
// srcDst = (src + srcDst + 1) >> 1 over a size x size square (8 or 16).
using AverageFunction = void (*)(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep, int size);

struct MotionCopyTable {
    HalfPelFunction halfPel;
    QuarterPelFunction quarterPel;
    AverageFunction average;
};

// The table for a level of kit/CpuFeatures.h (levels above the processor's
// are the caller's fault).
MotionCopyTable MakeMotionCopyTable(int level);
namespace kit_tables {
extern MotionCopyTable motionCopy;
}
// The table of KitCpuLevel(), filled on first use.
inline const MotionCopyTable& MotionCopyFunctions() {
    EnsureKitTables();
    return kit_tables::motionCopy;
}

void HalfPelPortable(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int hp,
                     int rnd, const int16_t* residual, int residualStep);
void QuarterPelPortable(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int qp,
                        int rnd);
void AveragePortable(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep, int size);

// One stage of the quarter-sample interpolation: n outputs at the
// fractional position f (1, 2 or 3) of one direction, out[i] being the
// 8-tap half-sample filter over in[i + k * stride], k = 0..7, for f = 2 and
// its average with the nearer integer sample (tap 3 for f = 1, tap 4 for f
// = 3) otherwise. stride is 1, 8 or 16.
using QuarterStageFunction = void (*)(const uint8_t* in, int n, int stride, int f, int rnd, uint8_t* out);
void QuarterStagePortable(const uint8_t* in, int n, int stride, int f, int rnd, uint8_t* out);
// The quarter-sample prediction as the portable code frames it (mirrored
// ends, horizontal then vertical stage), with `stage` doing the filtering.
void QuarterPelByStages(QuarterStageFunction stage, const uint8_t* ref, int refStep, uint8_t* dst, int dstStep,
                        int width, int height, int qp, int rnd);

}  // namespace m4v
