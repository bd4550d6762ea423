// The unclamped affine warping's variants against a per-sample transcription
// of ISO/IEC 14496-2 7.8.6, bit for bit, on random affine maps (zooms, rotations, shears and mirrorings of
// every accuracy and shift) whose positions stay inside the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kit/CpuFeatures.h"
#include "kit/WarpTable.h"
#include "kit/x86/WarpX86.h"

namespace m4v {
namespace {

constexpr int kRefWidth = 96, kRefHeight = 80, kRefStep = 112;
constexpr int kDstStep = 40, kDstRows = 24;

struct Case {
    AffineBlock block;
    int32_t refStep[2];
};

int64_t PositionAt(const AffineNumerator& n, int shift, int i, int j) {
    return (n.start + n.perI * i + n.perJ * j) >> shift;
}

// Every corner's position and its right and lower neighbour inside the
// reference (positions are monotonic between corners).
bool Inside(const AffineBlock& b) {
    const int64_t s = int64_t{1} << b.bits;
    for (int i : {0, b.width - 1}) {
        for (int j : {0, b.height - 1}) {
            const int64_t F = PositionAt(b.f, b.shift, i, j), G = PositionAt(b.g, b.shift, i, j);
            if (F < s * b.refX || F > s * (b.refX + kRefWidth - 1) - 1) return false;
            if (G < s * b.refY || G > s * (b.refY + kRefHeight - 1) - 1) return false;
        }
    }
    return true;
}

// A random map of one row: d/di and d/dj of the position in samples up to
// +-1.6, at the block's 2^shift numerator scale, plus small odd parts so
// that remainders take every value.
AffineNumerator RandomNumerator(std::mt19937& rng, int shift, int bits, int32_t origin, int extent) {
    std::uniform_real_distribution<double> slope(-1.6, 1.6);
    std::uniform_int_distribution<int64_t> jitter(-(int64_t{1} << shift), int64_t{1} << shift);
    const double unit = static_cast<double>(int64_t{1} << (shift + bits));
    const int64_t perI = static_cast<int64_t>(slope(rng) * unit) + jitter(rng);
    const int64_t perJ = static_cast<int64_t>(slope(rng) * unit) + jitter(rng);
    const int64_t scale = int64_t{1} << (shift + bits);
    std::uniform_int_distribution<int64_t> start(origin * scale, (origin + extent) * scale);
    return {start(rng), rng() % 5 == 0 ? int64_t{1} << (shift + bits) : perI, rng() % 7 == 0 ? 0 : perJ};
}

std::vector<Case> RandomCases(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Case> cases;
    while (static_cast<int>(cases.size()) < count) {
        AffineBlock b{};
        b.bits = 1 + static_cast<int>(rng() % 4);
        b.shift = static_cast<int>(rng() % 31);
        const int s = 1 << b.bits;
        b.roundingTerm = s * s / 2 - static_cast<int>(rng() % 2);
        b.refX = static_cast<int32_t>(rng() % 41) - 20;
        b.refY = static_cast<int32_t>(rng() % 41) - 20;
        b.width = 1 + static_cast<int>(rng() % 24);
        b.height = 1 + static_cast<int>(rng() % kDstRows);
        b.f = RandomNumerator(rng, b.shift, b.bits, b.refX, kRefWidth);
        b.g = RandomNumerator(rng, b.shift, b.bits, b.refY, kRefHeight);
        b.refWidth = kRefWidth;
        if (rng() % 3 == 0) std::swap(b.f.perI, b.f.perJ);
        // Rows at one vertical position, the zooms and shears of GMC.
        if (rng() % 2 == 0) b.g.perI = 0;
        if (!Inside(b)) continue;
        cases.push_back({b, {kRefStep, kRefStep + 16 * static_cast<int32_t>(rng() % 2)}});
    }
    return cases;
}

// 7.8.6 at each sample: the four neighbours of (F, G) weighted by the
// fractions, rounded at 2^(2 bits).
void Transcription(const AffinePlanes& planes, const AffineBlock& b) {
    const int s = 1 << b.bits;
    for (int j = 0; j < b.height; ++j) {
        for (int i = 0; i < b.width; ++i) {
            // Offsets from the reference's first sample, never negative.
            const int64_t F = PositionAt(b.f, b.shift, i, j) - int64_t{s} * b.refX;
            const int64_t G = PositionAt(b.g, b.shift, i, j) - int64_t{s} * b.refY;
            const int x = static_cast<int>(F / s), y = static_cast<int>(G / s);
            const int rx = static_cast<int>(F % s), ry = static_cast<int>(G % s);
            for (int k = 0; k < planes.count; ++k) {
                const auto at = [&](int dx, int dy) { return planes.ref[k][(y + dy) * planes.refStep[k] + x + dx]; };
                const int v = (s - ry) * ((s - rx) * at(0, 0) + rx * at(1, 0)) + ry * ((s - rx) * at(0, 1) + rx * at(1, 1));
                planes.dst[k][j * planes.dstStep[k] + i] = static_cast<uint8_t>((v + b.roundingTerm) / (s * s));
            }
        }
    }
}

using Variant = void (*)(const AffinePlanes&, const AffineBlock&);

struct VariantCase {
    const char* name;
    Variant warp;
    bool available;
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

class WarpAffineVariant : public ::testing::TestWithParam<VariantCase> {};

// One and two planes; the bytes around each destination rectangle stay as
// they were.
TEST_P(WarpAffineVariant, EqualsTranscriptionBitForBit) {
    const VariantCase c = GetParam();
    if (!c.available) GTEST_SKIP() << "this processor lacks " << c.name;
    std::mt19937 rng(77);
    std::vector<uint8_t> refs[2];
    for (std::vector<uint8_t>& ref : refs) {
        ref.resize(static_cast<size_t>(kRefStep + 16) * kRefHeight);
        for (uint8_t& v : ref) v = static_cast<uint8_t>(rng() % 5 == 0 ? (rng() % 2) * 255 : rng());
    }
    const std::vector<Case> cases = RandomCases(20000, 3);
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& w = cases[n];
        uint8_t expected[2][kDstStep * kDstRows], actual[2][kDstStep * kDstRows];
        for (int k = 0; k < 2; ++k) {
            for (uint8_t& v : expected[k]) v = static_cast<uint8_t>(rng());
            std::memcpy(actual[k], expected[k], sizeof expected[k]);
        }
        for (int count : {1, 2}) {
            AffinePlanes mine{}, portable{};
            for (int k = 0; k < 2; ++k) {
                portable.ref[k] = mine.ref[k] = refs[k].data();
                portable.refStep[k] = mine.refStep[k] = w.refStep[k];
                portable.dstStep[k] = mine.dstStep[k] = kDstStep;
                portable.dst[k] = expected[k] + 3;
                mine.dst[k] = actual[k] + 3;
            }
            portable.count = mine.count = count;
            Transcription(portable, w.block);
            c.warp(mine, w.block);
            ASSERT_EQ(std::memcmp(actual, expected, sizeof actual), 0)
                << "case " << n << " planes " << count << " shift " << w.block.shift << " bits " << w.block.bits
                << " size " << w.block.width << "x" << w.block.height;
        }
    }
}

const VariantCase kVariants[] = {
    {"Portable", WarpAffinePortable, true},
#if defined(M4VDEC_KIT_X86)
    {"Sse2", WarpAffineSse2, (DetectedCpuLevel() >= kCpuSse2)},
    {"Ssse3", WarpAffineSsse3, (DetectedCpuLevel() >= kCpuSsse3)},
#endif
};

INSTANTIATE_TEST_SUITE_P(Variants, WarpAffineVariant, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<VariantCase>& info) { return info.param.name; });

}  // namespace
}  // namespace m4v
