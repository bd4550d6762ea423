// Motion-compensated block copies with half- and quarter-sample
// interpolation (ISO/IEC 14496-2 7.6.2, 7.6.2.1), plain copies and averages.
#include "kit/MotionCopy.h"

#include <cstddef>
#include <cstring>

#include "kit/KitTypes.h"

namespace m4v {
namespace {

inline uint8_t ClampPixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline const uint8_t* Row(const uint8_t* p, int step, int y) { return p + static_cast<std::ptrdiff_t>(y) * step; }
inline uint8_t* Row(uint8_t* p, int step, int y) { return p + static_cast<std::ptrdiff_t>(y) * step; }

// Stores the prediction as it is.
struct StorePrediction {
    void operator()(uint8_t* dst, int, int x, int prediction) const { dst[x] = static_cast<uint8_t>(prediction); }
};

// Adds one residual row (int16, `step` bytes apart) to the prediction.
struct AddPrediction {
    const uint8_t* residual;
    int step;
    void operator()(uint8_t* dst, int y, int x, int prediction) const {
        int16_t value;
        std::memcpy(&value, residual + static_cast<std::ptrdiff_t>(y) * step + 2 * x, sizeof value);
        dst[x] = ClampPixel(prediction + value);
    }
};

template <int W, int H, typename Out>
void HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd, const Out& out) {
    for (int y = 0; y < H; ++y) {
        const uint8_t* a = Row(ref, refStep, y);
        const uint8_t* b = hp >= 2 ? Row(ref, refStep, y + 1) : a;
        uint8_t* d = Row(dst, dstStep, y);
        switch (hp) {
            case 0:
                for (int x = 0; x < W; ++x) out(d, y, x, a[x]);
                break;
            case 1:
                for (int x = 0; x < W; ++x) out(d, y, x, (a[x] + a[x + 1] + 1 - rnd) >> 1);
                break;
            case 2:
                for (int x = 0; x < W; ++x) out(d, y, x, (a[x] + b[x] + 1 - rnd) >> 1);
                break;
            default:
                for (int x = 0; x < W; ++x) out(d, y, x, (a[x] + a[x + 1] + b[x] + b[x + 1] + 2 - rnd) >> 2);
                break;
        }
    }
}

template <int W, int H>
int CopyHalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd) {
    if (ref == nullptr || dst == nullptr) return kKitNullPointer;
    if (hp < 0 || hp > 3 || (rnd != 0 && rnd != 1)) return kKitBadArgument;
    HalfPel<W, H>(ref, refStep, dst, dstStep, hp, rnd, StorePrediction{});
    return kKitOk;
}

// Index of the value a filter tap at position m takes inside an area whose
// last index is last: the area is mirrored about its edges, edge included
// (-1 -> 0, -2 -> 1, last + 1 -> last, last + 2 -> last - 1, ...).
inline int Mirror(int m, int last) { return m < 0 ? -1 - m : (m > last ? 2 * last + 1 - m : m); }

// The 8-tap half-sample filter between positions i and i + 1 of line[0..last].
inline int HalfSample(const int* line, int i, int last, int rnd) {
    static constexpr int kTaps[8] = {-8, 24, -48, 160, 160, -48, 24, -8};
    int sum = 0;
    if (i >= 3 && i + 4 <= last) {
        for (int k = 0; k < 8; ++k) sum += kTaps[k] * line[i - 3 + k];
    } else {
        for (int k = 0; k < 8; ++k) sum += kTaps[k] * line[Mirror(i - 3 + k, last)];
    }
    return ClampPixel((sum + 128 - rnd) >> 8);
}

// One stage of the quarter-sample interpolation along a line of n + 1 values
// (n when the position is integer): out[i] for the fractional position f.
inline int QuarterStage(const int* line, int i, int n, int f, int rnd) {
    switch (f) {
        case 0:
            return line[i];
        case 2:
            return HalfSample(line, i, n, rnd);
        case 1:
            return (HalfSample(line, i, n, rnd) + line[i] + 1 - rnd) >> 1;
        default:
            return (HalfSample(line, i, n, rnd) + line[i + 1] + 1 - rnd) >> 1;
    }
}

template <int W, int H>
int CopyQuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd) {
    if (ref == nullptr || dst == nullptr) return kKitNullPointer;
    if (qp < 0 || qp > 15 || (rnd != 0 && rnd != 1)) return kKitBadArgument;
    const int fx = qp & 3;
    const int fy = qp >> 2;
    const int rows = H + (fy != 0 ? 1 : 0);
    const int cols = W + (fx != 0 ? 1 : 0);
    // Horizontal stage over every reference row of the area, stored column by
    // column so that the vertical stage filters contiguous lines.
    int columns[W][H + 1];
    int line[W + 1];
    for (int y = 0; y < rows; ++y) {
        const uint8_t* r = Row(ref, refStep, y);
        for (int x = 0; x < cols; ++x) line[x] = r[x];
        for (int x = 0; x < W; ++x) columns[x][y] = QuarterStage(line, x, W, fx, rnd);
    }
    for (int x = 0; x < W; ++x) {
        for (int y = 0; y < H; ++y)
            Row(dst, dstStep, y)[x] = static_cast<uint8_t>(QuarterStage(columns[x], y, H, fy, rnd));
    }
    return kKitOk;
}

template <int W>
int Copy(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep) {
    if (src == nullptr || dst == nullptr) return kKitNullPointer;
    for (int y = 0; y < W; ++y) std::memcpy(Row(dst, dstStep, y), Row(src, srcStep, y), W);
    return kKitOk;
}

template <int W>
int Average(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep) {
    if (src == nullptr || srcDst == nullptr) return kKitNullPointer;
    for (int y = 0; y < W; ++y) {
        const uint8_t* s = Row(src, srcStep, y);
        uint8_t* d = Row(srcDst, srcDstStep, y);
        for (int x = 0; x < W; ++x) d[x] = static_cast<uint8_t>((s[x] + d[x] + 1) >> 1);
    }
    return kKitOk;
}

}  // namespace

int CopyBlock8x8HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd) {
    return CopyHalfPel<8, 8>(ref, refStep, dst, dstStep, hp, rnd);
}

int CopyBlock8x4HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd) {
    return CopyHalfPel<8, 4>(ref, refStep, dst, dstStep, hp, rnd);
}

int CopyBlock16x8HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd) {
    return CopyHalfPel<16, 8>(ref, refStep, dst, dstStep, hp, rnd);
}

int CopyBlock16x16HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd) {
    return CopyHalfPel<16, 16>(ref, refStep, dst, dstStep, hp, rnd);
}

int CopyBlock8x8HalfPelAddResidual(const int16_t* residual, int residualStep, const uint8_t* ref, int refStep,
                                   uint8_t* dst, int dstStep, int hp, int rnd) {
    if (residual == nullptr || ref == nullptr || dst == nullptr) return kKitNullPointer;
    if (hp < 0 || hp > 3 || (rnd != 0 && rnd != 1) || residualStep % 2 != 0) return kKitBadArgument;
    HalfPel<8, 8>(ref, refStep, dst, dstStep, hp, rnd,
                  AddPrediction{reinterpret_cast<const uint8_t*>(residual), residualStep});
    return kKitOk;
}

int CopyBlock8x8QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd) {
    return CopyQuarterPel<8, 8>(ref, refStep, dst, dstStep, qp, rnd);
}

int CopyBlock16x8QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd) {
    return CopyQuarterPel<16, 8>(ref, refStep, dst, dstStep, qp, rnd);
}

int CopyBlock16x16QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd) {
    return CopyQuarterPel<16, 16>(ref, refStep, dst, dstStep, qp, rnd);
}

int CopyBlock8x8(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep) {
    return Copy<8>(src, srcStep, dst, dstStep);
}

int CopyBlock16x16(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep) {
    return Copy<16>(src, srcStep, dst, dstStep);
}

int AverageBlock8x8(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep) {
    return Average<8>(src, srcStep, srcDst, srcDstStep);
}

int AverageBlock16x16(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep) {
    return Average<16>(src, srcStep, srcDst, srcDstStep);
}

}  // namespace m4v
