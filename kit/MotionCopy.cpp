// Motion-compensated block copies with half- and quarter-sample
// interpolation (ISO/IEC 14496-2 7.6.2, 7.6.2.1), plain copies and averages.
#include "kit/MotionCopy.h"

#include <cstddef>
#include <cstring>

#include "kit/CpuFeatures.h"
#include "kit/KitTypes.h"
#include "kit/MotionCopyTable.h"
#include "kit/x86/MotionCopyX86.h"

namespace m4v {
namespace {

inline uint8_t ClampPixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The row offset is computed in ptrdiff_t, so a large y * step does not overflow int and a
// negative step walks upwards through a plane.
inline const uint8_t* Row(const uint8_t* p, int step, int y) { return p + static_cast<std::ptrdiff_t>(y) * step; }
inline uint8_t* Row(uint8_t* p, int step, int y) { return p + static_cast<std::ptrdiff_t>(y) * step; }

// Writes one predicted row as it is.
struct StorePrediction {
    template <int W>
    void operator()(uint8_t* dst, int, const uint8_t (&prediction)[W]) const {
        std::memcpy(dst, prediction, W);
    }
};

// Adds one residual row (int16, `step` bytes apart) to the predicted row.
struct AddPrediction {
    // Held as bytes because step counts bytes; int16 pointer arithmetic would double every row
    // offset.
    const uint8_t* residual;
    int step;
    template <int W>
    void operator()(uint8_t* dst, int y, const uint8_t (&prediction)[W]) const {
        int16_t values[W];
        // Copying the row out first puts no alignment demand on residual + y * step. The sum below
        // is formed in int, so even a residual of 32767 on a sample of 255 reaches the clamp
        // without wrapping.
        std::memcpy(values, residual + static_cast<std::ptrdiff_t>(y) * step, sizeof values);
        for (int x = 0; x < W; ++x) dst[x] = ClampPixel(prediction[x] + values[x]);
    }
};

// Eight samples in one 64-bit word, averaged lane by lane without carries
// between lanes (the load and store order does not matter to lane-wise
// arithmetic).
inline uint64_t Load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// Repeats one byte in all eight lanes: Lanes(3) is 0x0303030303030303.
constexpr uint64_t Lanes(uint8_t byte) { return 0x0101010101010101ull * byte; }

// (a + b + 1 - rnd) >> 1 per lane.
inline uint64_t Average2(uint64_t a, uint64_t b, int rnd) {
    // a + b equals 2 (a | b) - (a ^ b) and also 2 (a & b) + (a ^ b), so halving the differing bits
    // gives the rounded-up or rounded-down average without a ninth bit. The mask drops the bit
    // shifted in from the lane above. For 5 and 8, half is 6: 13 - 6 = 7 rounded up, 0 + 6 = 6
    // rounded down.
    const uint64_t half = ((a ^ b) >> 1) & Lanes(0x7f);
    return rnd == 0 ? (a | b) - half : (a & b) + half;
}

// Each lane less 1, saturating at 0.
inline uint64_t DecrementSaturating(uint64_t a) {
    // Adding 0x7f to the low seven bits sets bit 7 exactly when they are not all zero, and cannot
    // carry out of the lane (at most 0xfe). Or-ing in a covers 0x80, whose low bits are zero. The
    // result is 1 in each non-zero lane, so the subtraction never borrows.
    const uint64_t nonzero = ((a | ((a & Lanes(0x7f)) + Lanes(0x7f))) >> 7) & Lanes(1);
    return a - nonzero;
}

// (a + b + c + d + 2 - rnd) >> 2 per lane: the upper six and lower two bits
// of each sample are summed apart so that no lane overflows.
inline uint64_t Average4(uint64_t a, uint64_t b, uint64_t c, uint64_t d, int rnd) {
    // At most 4 * 3 + 2 = 14 per lane, so the rounding bias can be added here too. For 1, 2, 3, 4
    // with rnd 0 this is 8 and high is 1, giving 1 + 2 = 3; with rnd 1 it is 7, giving 1 + 1 = 2.
    const uint64_t low =
        (a & Lanes(3)) + (b & Lanes(3)) + (c & Lanes(3)) + (d & Lanes(3)) + Lanes(static_cast<uint8_t>(2 - rnd));
    const uint64_t high =
        ((a >> 2) & Lanes(0x3f)) + ((b >> 2) & Lanes(0x3f)) + ((c >> 2) & Lanes(0x3f)) + ((d >> 2) & Lanes(0x3f));
    // The shift pulls two bits of the neighbouring lane into the top of each lane, which the mask
    // removes. The total is at most 252 + 3 = 255.
    return high + ((low >> 2) & Lanes(0x0f));
}

// Eight predicted samples from a (reference row y of the block) and the row
// s below.
inline uint64_t HalfPel8(const uint8_t* a, std::ptrdiff_t s, int y, int hp, int rnd) {
    // y counts from the top of the block, not of the picture, because the vertical case in this
    // mode depends on its parity.
    if (rnd == kRoundingLavc) {
        switch (hp) {
            case 0:
                return Load8(a);
            case 1:
                // For 4 and 7 this gives (3 + 7 + 1) >> 1 = 5, the same as rounding down; for 0
                // and 7 nothing is lowered and it gives 4 instead of 3.
                return Average2(DecrementSaturating(Load8(a)), Load8(a + 1), 0);
            case 2:
                // The row lowered is the odd one of the pair.
                if (y & 1) return Average2(DecrementSaturating(Load8(a)), Load8(a + s), 0);
                return Average2(Load8(a), DecrementSaturating(Load8(a + s)), 0);
            default:
                // The rounding passed is 1, not rnd: rnd is 2 here, which would cancel the bias
                // and truncate.
                return Average4(Load8(a), Load8(a + 1), Load8(a + s), Load8(a + s + 1), 1);
        }
    }
    // Bit 0 of hp reads one column to the right of the block and bit 1 one row below it, so the
    // reference must hold those samples.
    switch (hp) {
        case 0:
            return Load8(a);
        case 1:
            return Average2(Load8(a), Load8(a + 1), rnd);
        case 2:
            return Average2(Load8(a), Load8(a + s), rnd);
        default:
            return Average4(Load8(a), Load8(a + 1), Load8(a + s), Load8(a + s + 1), rnd);
    }
}

// Predicts a whole row into a local buffer, then hands it to out, which either stores it or adds a
// residual. W must be a multiple of 8, since samples are produced eight at a time.
template <int W, int H, typename Out>
void HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd, const Out& out) {
    uint8_t p[W];
    for (int y = 0; y < H; ++y) {
        const uint8_t* a = Row(ref, refStep, y);
        for (int x = 0; x < W; x += 8) Store8(p + x, HalfPel8(a + x, refStep, y, hp, rnd));
        out(Row(dst, dstStep, y), y, p);
    }
}

template <int W, int H>
void HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd, const int16_t* residual,
             int residualStep) {
    // A null residual selects plain prediction, so one table entry serves both kinds of copy.
    if (residual == nullptr)
        HalfPel<W, H>(ref, refStep, dst, dstStep, hp, rnd, StorePrediction{});
    else
        HalfPel<W, H>(ref, refStep, dst, dstStep, hp, rnd,
                      AddPrediction{reinterpret_cast<const uint8_t*>(residual), residualStep});
}

// Checks the arguments before anything is written, then calls the implementation selected in the
// table. Null pointers are reported ahead of a bad hp or rnd.
template <int W, int H>
int CopyHalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd) {
    if (ref == nullptr || dst == nullptr) return kNullPointer;
    if (hp < 0 || hp > 3 || rnd < 0 || rnd > kRoundingLavc) return kBadArgument;
    MotionCopyFunctions().halfPel(ref, refStep, dst, dstStep, W, H, hp, rnd, nullptr, 0);
    return kOk;
}

// The 8-tap half-sample filter (-8, 24, -48, 160, 160, -48, 24, -8) on
// t[0..7], the value lying between t[3] and t[4].
inline uint8_t HalfSample(int t0, int t1, int t2, int t3, int t4, int t5, int t6, int t7, int rnd) {
    // The weights add up to 256, so a flat area keeps its value. Negative weights let the sum run
    // from -28560 to 93840, which needs int and the clamp. For four samples of 0 followed by four
    // of 255 the sum is 32640, giving 128 with rnd 0 and 127 with rnd 1.
    const int sum = 160 * (t3 + t4) - 48 * (t2 + t5) + 24 * (t1 + t6) - 8 * (t0 + t7);
    return ClampPixel((sum + 128 - rnd) >> 8);
}

inline uint8_t Average(int a, int b, int rnd) { return static_cast<uint8_t>((a + b + 1 - rnd) >> 1); }

// One stage of the quarter-sample interpolation at the fractional position
// F, for n outputs: the filter taps of out[i] are in[i + k * Stride], k = 0..7,
// the nearer integer sample being tap 3 (F = 1) or tap 4 (F = 3). Whole
// blocks go through one flat loop, which compilers vectorise well.
template <int Stride, int F>
void QuarterStage(const uint8_t* in, int n, int rnd, uint8_t* out) {
    // Reads in[0] to in[n - 1 + 7 * Stride], so the caller must provide seven strides beyond the
    // last output's first tap.
    for (int i = 0; i < n; ++i) {
        const uint8_t* t = in + i;
        const uint8_t half = HalfSample(t[0], t[Stride], t[2 * Stride], t[3 * Stride], t[4 * Stride], t[5 * Stride],
                                        t[6 * Stride], t[7 * Stride], rnd);
        if constexpr (F == 2) {
            out[i] = half;
        } else {
            // The half sample is already rounded and clamped to 8 bits before this second
            // rounding; merging the two steps would change results. A half sample of 103 beside an
            // integer sample of 100 gives 102 with rnd 0 and 101 with rnd 1.
            out[i] = Average(half, t[(F == 1 ? 3 : 4) * Stride], rnd);
        }
    }
}

template <int Stride>
void QuarterStage(const uint8_t* in, int n, int f, int rnd, uint8_t* out) {
    // f must be 1 to 3: position 0 needs no filter and is copied by QuarterPelFrame, while here it
    // would be filtered as 3.
    switch (f) {
        case 1:
            QuarterStage<Stride, 1>(in, n, rnd, out);
            break;
        case 2:
            QuarterStage<Stride, 2>(in, n, rnd, out);
            break;
        default:
            QuarterStage<Stride, 3>(in, n, rnd, out);
            break;
    }
}

// Mirrors three values beyond each end of an area of n + 1 values, index 0
// at p[3] (stride apart): the first outside value repeats the edge, the next
// two the values one and two inward.
template <int N, int Stride>
void MirrorEnds(uint8_t* p) {
    const auto at = [p](int i) -> uint8_t& { return p[(i + 3) * Stride]; };
    // With N = 8 and Stride = 1, p[3] to p[11] are the input; p[2], p[1], p[0] take p[3], p[4],
    // p[5], and p[12], p[13], p[14] take p[11], p[10], p[9].
    for (int k = 1; k <= 3; ++k) {
        if constexpr (Stride == 1) {
            at(-k) = at(k - 1);
            at(N + k) = at(N + 1 - k);
        } else {
            // Here one value is a whole row of Stride samples, so a row is mirrored by a single
            // copy.
            std::memcpy(&at(-k), &at(k - 1), Stride);
            std::memcpy(&at(N + k), &at(N + 1 - k), Stride);
        }
    }
}

// Filters horizontally, then vertically, with 8-bit samples between the stages. Mirroring supplies
// the outer taps, so the reference is read over at most (W + 1) x (H + 1) samples, the extra
// column only when fx is non-zero and the extra row only when fy is.
template <int W, int H>
void QuarterPelFrame(QuarterStageFunction stage, const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp,
                     int rnd) {
    const int fx = qp & 3;
    const int fy = qp >> 2;
    const int rows = H + (fy != 0 ? 1 : 0);
    // Horizontal stage on every reference row of the area; area row y lands in
    // row y + 3 of `stage` so that the vertical stage can mirror rows alike.
    uint8_t staged[(H + 7) * W];
    if (fx == 0) {
        for (int y = 0; y < rows; ++y) std::memcpy(staged + (y + 3) * W, Row(ref, refStep, y), W);
    } else {
        // Three mirrored samples, W + 1 from the reference and three mirrored samples again.
        constexpr int kLine = W + 7;
        uint8_t lines[(H + 1) * kLine];
        uint8_t filtered[(H + 1) * kLine];
        for (int y = 0; y < rows; ++y) {
            std::memcpy(lines + y * kLine + 3, Row(ref, refStep, y), W + 1);
            MirrorEnds<W, 1>(lines + y * kLine);
        }
        // One call covers all lines. The seven outputs between lines mix samples of two lines and
        // are never copied out. The last line asks for W outputs only, so the final tap read is
        // the last byte of the last line: for W = 8 and 8 rows, n is 113 and the last index read
        // is 119 = 8 * 15 - 1.
        stage(lines, (rows - 1) * kLine + W, 1, fx, rnd, filtered);
        for (int y = 0; y < rows; ++y) std::memcpy(staged + (y + 3) * W, filtered + y * kLine, W);
    }
    uint8_t out[W * H];
    if (fy == 0) {
        std::memcpy(out, staged + 3 * W, sizeof out);
    } else {
        // The mirrored rows come from horizontally filtered ones, so this must follow the
        // horizontal stage. With a stride of W, output row y has area rows y and y + 1 as its
        // middle taps.
        MirrorEnds<H, W>(staged);
        stage(staged, W * H, W, fy, rnd, out);
    }
    for (int y = 0; y < H; ++y) std::memcpy(Row(dst, dstStep, y), out + y * W, W);
}

template <int W, int H>
int CopyQuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd) {
    if (ref == nullptr || dst == nullptr) return kNullPointer;
    // Unlike the half-sample copies, this accepts no kRoundingLavc.
    if (qp < 0 || qp > 15 || (rnd != 0 && rnd != 1)) return kBadArgument;
    MotionCopyFunctions().quarterPel(ref, refStep, dst, dstStep, W, H, qp, rnd);
    return kOk;
}

// Copies a square of W x W samples; memcpy requires that source and destination rows do not
// overlap.
template <int W>
int Copy(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep) {
    if (src == nullptr || dst == nullptr) return kNullPointer;
    for (int y = 0; y < W; ++y) std::memcpy(Row(dst, dstStep, y), Row(src, srcStep, y), W);
    return kOk;
}

template <int W>
int Average(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep) {
    if (src == nullptr || srcDst == nullptr) return kNullPointer;
    MotionCopyFunctions().average(src, srcStep, srcDst, srcDstStep, W);
    return kOk;
}

}  // namespace

// Turns the run-time stride into a template constant. Strides other than 1 and 8 are taken as 16,
// the widest block row.
void QuarterStagePortable(const uint8_t* in, int n, int stride, int f, int rnd, uint8_t* out) {
    if (stride == 1)
        QuarterStage<1>(in, n, f, rnd, out);
    else if (stride == 8)
        QuarterStage<8>(in, n, f, rnd, out);
    else
        QuarterStage<16>(in, n, f, rnd, out);
}

void QuarterPelByStages(QuarterStageFunction stage, const uint8_t* ref, int refStep, uint8_t* dst, int dstStep,
                        int width, int height, int qp, int rnd) {
    // Only 16x16, 16x8 and 8x8 exist; sizes are not checked, and one outside these would be
    // processed as one of them.
    if (height == 16)
        QuarterPelFrame<16, 16>(stage, ref, refStep, dst, dstStep, qp, rnd);
    else if (width == 16)
        QuarterPelFrame<16, 8>(stage, ref, refStep, dst, dstStep, qp, rnd);
    else
        QuarterPelFrame<8, 8>(stage, ref, refStep, dst, dstStep, qp, rnd);
}

void QuarterPelPortable(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int qp,
                        int rnd) {
    QuarterPelByStages(&QuarterStagePortable, ref, refStep, dst, dstStep, width, height, qp, rnd);
}

void AveragePortable(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep, int size) {
    for (int y = 0; y < size; ++y) {
        const uint8_t* s = Row(src, srcStep, y);
        uint8_t* d = Row(srcDst, srcDstStep, y);
        for (int x = 0; x < size; ++x) d[x] = static_cast<uint8_t>((s[x] + d[x] + 1) >> 1);
    }
}

MotionCopyTable MakeMotionCopyTable(int level) {
    // Starts from the portable functions and lets each higher level overwrite what it has, so the
    // tests must stay in ascending order. SSSE3 replaces only the quarter-sample copy, and at AVX2
    // the average is still the SSE2 one.
    MotionCopyTable t{&HalfPelPortable, &QuarterPelPortable, &AveragePortable};
#if defined(M4VDEC_KIT_X86)
    if (level >= kCpuSse2) {
        t.halfPel = &HalfPelSse2;
        t.quarterPel = &QuarterPelSse2;
        t.average = &AverageSse2;
    }
    if (level >= kCpuSsse3) t.quarterPel = &QuarterPelSsse3;
    if (level >= kCpuAvx2) {
        t.halfPel = &HalfPelAvx2;
        t.quarterPel = &QuarterPelAvx2;
    }
#else
    (void)level;
#endif
    return t;
}

void HalfPelPortable(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int hp,
                     int rnd, const int16_t* residual, int residualStep) {
    // Selects the fixed-size template; an 8-wide block of height other than 4 is treated as 8x8.
    if (width == 8 && height == 4)
        HalfPel<8, 4>(ref, refStep, dst, dstStep, hp, rnd, residual, residualStep);
    else if (width == 8)
        HalfPel<8, 8>(ref, refStep, dst, dstStep, hp, rnd, residual, residualStep);
    else if (height == 8)
        HalfPel<16, 8>(ref, refStep, dst, dstStep, hp, rnd, residual, residualStep);
    else
        HalfPel<16, 16>(ref, refStep, dst, dstStep, hp, rnd, residual, residualStep);
}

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
    // A null residual is an error here, because passed on it would silently mean a copy without
    // residual.
    if (residual == nullptr || ref == nullptr || dst == nullptr) return kNullPointer;
    // The byte step must be even so that successive rows stay on int16 boundaries.
    if (hp < 0 || hp > 3 || rnd < 0 || rnd > kRoundingLavc || residualStep % 2 != 0) return kBadArgument;
    MotionCopyFunctions().halfPel(ref, refStep, dst, dstStep, 8, 8, hp, rnd, residual, residualStep);
    return kOk;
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

// Takes no rounding argument: ties always round up, so averaging 5 and 8 stores 7.
int AverageBlock8x8(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep) {
    return Average<8>(src, srcStep, srcDst, srcDstStep);
}

int AverageBlock16x16(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep) {
    return Average<16>(src, srcStep, srcDst, srcDstStep);
}

}  // namespace m4v
