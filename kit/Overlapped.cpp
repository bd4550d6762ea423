// Overlapped block motion compensation of one 8x8 luminance block
// (ISO/IEC 14496-2 7.6.6): a weighted mix of the predictions made with the
// block's own vector and with the vectors of its four neighbours.
#include "kit/Overlapped.h"

#include <cstddef>

#include "kit/MotionCopy.h"

namespace m4v {
namespace {

// Weights of the prediction with the current vector.
constexpr uint8_t kCurrentWeights[64] = {
    4, 5, 5, 5, 5, 5, 5, 4,  //
    5, 5, 5, 5, 5, 5, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 5, 5, 5, 5, 5, 5,  //
    4, 5, 5, 5, 5, 5, 5, 4,
};

// Weights of the left (columns 0-3) and right (columns 4-7) predictions.
constexpr uint8_t kSideWeights[64] = {
    2, 1, 1, 1, 1, 1, 1, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 1, 1, 1, 1, 1, 1, 2,
};

// Weights of the above (rows 0-3) and below (rows 4-7) predictions.
constexpr uint8_t kVerticalWeights[64] = {
    2, 2, 2, 2, 2, 2, 2, 2,  //
    1, 1, 2, 2, 2, 2, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 2, 2, 2, 2, 1, 1,  //
    2, 2, 2, 2, 2, 2, 2, 2,
};

using BlockCopy = int (*)(const uint8_t*, int, uint8_t*, int, int, int);

// An 8x8 prediction (rows 8 bytes apart) at the block moved by v; shift and
// mask split v into its integer and fractional parts.
void Predict(BlockCopy copy, int shift, const uint8_t* ref, int refStep, const MotionVector& v, int rnd,
             uint8_t out[64]) {
    const int mask = (1 << shift) - 1;
    const uint8_t* moved = ref + static_cast<std::ptrdiff_t>(v.y >> shift) * refStep + (v.x >> shift);
    copy(moved, refStep, out, 8, ((v.y & mask) << shift) | (v.x & mask), rnd);
}

inline bool Same(const MotionVector& a, const MotionVector& b) { return a.x == b.x && a.y == b.y; }

int Overlap(BlockCopy copy, int shift, const uint8_t* ref, int refStep, uint8_t* dst, int dstStep,
            const MotionVector* current, const MotionVector* left, const MotionVector* right, const MotionVector* above,
            const MotionVector* below, int rnd) {
    if (ref == nullptr || dst == nullptr || current == nullptr || left == nullptr || right == nullptr ||
        above == nullptr || below == nullptr) {
        return kNullPointer;
    }
    if (rnd != 0 && rnd != 1) return kBadArgument;
    // A neighbour sharing the current vector reuses the current prediction.
    uint8_t own[64], leftP[64], rightP[64], aboveP[64], belowP[64];
    Predict(copy, shift, ref, refStep, *current, rnd, own);
    const auto neighbour = [&](const MotionVector& v, uint8_t* storage) -> const uint8_t* {
        if (Same(v, *current)) return own;
        Predict(copy, shift, ref, refStep, v, rnd, storage);
        return storage;
    };
    const uint8_t* l = neighbour(*left, leftP);
    const uint8_t* r = neighbour(*right, rightP);
    const uint8_t* a = neighbour(*above, aboveP);
    const uint8_t* b = neighbour(*below, belowP);
    for (int y = 0; y < 8; ++y) {
        const uint8_t* vertical = y < 4 ? a : b;
        uint8_t* d = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
        for (int x = 0; x < 8; ++x) {
            const int i = 8 * y + x;
            const int side = x < 4 ? l[i] : r[i];
            d[x] = static_cast<uint8_t>(
                (kCurrentWeights[i] * own[i] + kSideWeights[i] * side + kVerticalWeights[i] * vertical[i] + 4) >> 3);
        }
    }
    return kOk;
}

}  // namespace

int OverlappedPredict8x8HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, const MotionVector* current,
                                const MotionVector* left, const MotionVector* right, const MotionVector* above,
                                const MotionVector* below, int rnd) {
    return Overlap(CopyBlock8x8HalfPel, 1, ref, refStep, dst, dstStep, current, left, right, above, below, rnd);
}

int OverlappedPredict8x8QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep,
                                   const MotionVector* current, const MotionVector* left, const MotionVector* right,
                                   const MotionVector* above, const MotionVector* below, int rnd) {
    return Overlap(CopyBlock8x8QuarterPel, 2, ref, refStep, dst, dstStep, current, left, right, above, below, rnd);
}

}  // namespace m4v
