// Timings of the kit's signal-processing operations on random data: the
// operations as callers see them (at the level the kit chose) and, from
// KitTablesBench.cpp, each table entry at each level.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kit/ColourConvert.h"
#include "kit/InverseDct.h"
#include "kit/KitTypes.h"
#include "kit/MotionCopy.h"
#include "kit/Overlapped.h"
#include "kit/PostFilter.h"

namespace m4v {
namespace {

constexpr int kStep = 96;

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(0, 255);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(sample(rng));
    return bytes;
}

// Coefficient blocks with `count` non-zero values inside the top-left
// support x support corner.
std::vector<int16_t> RandomCoefficients(int support, int count) {
    std::mt19937 rng(support * 100 + count);
    std::uniform_int_distribution<int> value(-300, 300);
    std::uniform_int_distribution<int> position(0, support * support - 1);
    std::vector<int16_t> blocks(64 * 64, 0);
    for (int b = 0; b < 64; ++b)
        for (int k = 0; k < count; ++k) {
            const int p = position(rng);
            blocks[64 * b + 8 * (p / support) + p % support] = static_cast<int16_t>(value(rng));
        }
    return blocks;
}

template <int (*Idct)(int16_t*), int Support>
void BM_InverseDct(benchmark::State& state) {
    const std::vector<int16_t> blocks = RandomCoefficients(Support, static_cast<int>(state.range(0)));
    int16_t work[64];
    size_t b = 0;
    for (auto _ : state) {
        std::copy_n(blocks.begin() + 64 * (b++ & 63), 64, work);
        Idct(work);
        benchmark::DoNotOptimize(work);
    }
}
BENCHMARK_TEMPLATE(BM_InverseDct, InverseDct8x8, 8)->Arg(6)->Arg(64);
BENCHMARK_TEMPLATE(BM_InverseDct, InverseDct8x8Upper4x4, 4)->Arg(6);
BENCHMARK_TEMPLATE(BM_InverseDct, InverseDct8x8Upper2x2, 2)->Arg(3);

void BM_InverseDctToPixels(benchmark::State& state) {
    const std::vector<int16_t> blocks = RandomCoefficients(8, 64);
    uint8_t out[64];
    size_t b = 0;
    for (auto _ : state) {
        InverseDct8x8ToPixels(blocks.data() + 64 * (b++ & 63), out, 8);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_InverseDctToPixels);

void BM_AddResidual8x8(benchmark::State& state) {
    const std::vector<int16_t> residual = RandomCoefficients(8, 64);
    std::vector<uint8_t> plane = RandomBytes(kStep * kStep, 1);
    for (auto _ : state) {
        AddResidual8x8(residual.data(), 16, plane.data() + 8 * kStep + 8, kStep);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AddResidual8x8);

using Copy = int (*)(const uint8_t*, int, uint8_t*, int, int, int);

// range(0) is hp or qp; rounding control 1.
template <Copy Op>
void BM_MotionCopy(benchmark::State& state) {
    const std::vector<uint8_t> ref = RandomBytes(kStep * kStep, 2);
    std::vector<uint8_t> dst(kStep * kStep);
    const int frac = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Op(ref.data() + 16 * kStep + 16, kStep, dst.data() + 16 * kStep + 16, kStep, frac, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_MotionCopy, CopyBlock8x8HalfPel)->DenseRange(0, 3);
BENCHMARK_TEMPLATE(BM_MotionCopy, CopyBlock16x16HalfPel)->DenseRange(0, 3);
BENCHMARK_TEMPLATE(BM_MotionCopy, CopyBlock8x8QuarterPel)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Arg(15);
BENCHMARK_TEMPLATE(BM_MotionCopy, CopyBlock16x16QuarterPel)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Arg(15);

void BM_CopyBlock8x8HalfPelAddResidual(benchmark::State& state) {
    const std::vector<uint8_t> ref = RandomBytes(kStep * kStep, 3);
    const std::vector<int16_t> residual = RandomCoefficients(8, 64);
    std::vector<uint8_t> dst(kStep * kStep);
    for (auto _ : state) {
        CopyBlock8x8HalfPelAddResidual(residual.data(), 16, ref.data() + 16 * kStep + 16, kStep,
                                       dst.data() + 16 * kStep + 16, kStep, 3, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyBlock8x8HalfPelAddResidual);

void BM_AverageBlock16x16(benchmark::State& state) {
    const std::vector<uint8_t> src = RandomBytes(kStep * kStep, 4);
    std::vector<uint8_t> dst = RandomBytes(kStep * kStep, 5);
    for (auto _ : state) {
        AverageBlock16x16(src.data() + 16 * kStep, kStep, dst.data() + 16 * kStep, kStep);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AverageBlock16x16);

using Overlapped = int (*)(const uint8_t*, int, uint8_t*, int, const MotionVector*, const MotionVector*,
                           const MotionVector*, const MotionVector*, const MotionVector*, int);

// range(0) = 1: every neighbour has its own vector; 0: all share the current one.
template <Overlapped Op>
void BM_Overlapped(benchmark::State& state) {
    const std::vector<uint8_t> ref = RandomBytes(kStep * kStep, 6);
    std::vector<uint8_t> dst(kStep * kStep);
    const MotionVector current{3, -5};
    const bool distinct = state.range(0) != 0;
    const MotionVector left = distinct ? MotionVector{-7, 2} : current;
    const MotionVector right = distinct ? MotionVector{9, 1} : current;
    const MotionVector above = distinct ? MotionVector{1, 11} : current;
    const MotionVector below = distinct ? MotionVector{-2, -6} : current;
    for (auto _ : state) {
        Op(ref.data() + 40 * kStep + 40, kStep, dst.data() + 40 * kStep + 40, kStep, &current, &left, &right, &above,
           &below, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_Overlapped, OverlappedPredict8x8HalfPel)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Overlapped, OverlappedPredict8x8QuarterPel)->Arg(0)->Arg(1);

// Whole CIF luminance planes for the picture operations.
constexpr int kCifWidth = 352, kCifHeight = 288;

void BM_DeblockPlane(benchmark::State& state) {
    const std::vector<uint8_t> original = RandomBytes(kCifWidth * kCifHeight, 7);
    std::vector<uint8_t> plane(original);
    for (auto _ : state) {
        for (int y = 8; y < kCifHeight; y += 8)
            for (int x = 0; x < kCifWidth; x += 8)
                DeblockHorizontalEdge(plane.data() + y * kCifWidth + x, kCifWidth, 10, 2, 6);
        for (int y = 0; y < kCifHeight; y += 8)
            for (int x = 8; x < kCifWidth; x += 8)
                DeblockVerticalEdge(plane.data() + y * kCifWidth + x, kCifWidth, 10, 2, 6);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DeblockPlane);

void BM_DeinterlaceBlend(benchmark::State& state) {
    const std::vector<uint8_t> src = RandomBytes(kCifWidth * kCifHeight, 8);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        DeinterlaceBlend(src.data(), kCifWidth, dst.data(), kCifWidth, kCifWidth, kCifHeight, 128, 21);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DeinterlaceBlend);

template <int Bytes>
void BM_ConvertYuv420ToBgr(benchmark::State& state) {
    const std::vector<uint8_t> y = RandomBytes(kCifWidth * kCifHeight, 9);
    const std::vector<uint8_t> cb = RandomBytes(kCifWidth * kCifHeight / 4, 10);
    const std::vector<uint8_t> cr = RandomBytes(kCifWidth * kCifHeight / 4, 11);
    std::vector<uint8_t> out(Bytes * kCifWidth * kCifHeight);
    const int cw = kCifWidth / 2;
    for (auto _ : state) {
        if constexpr (Bytes == 3) {
            ConvertYuv420ToBgr24(y.data() + (kCifHeight - 1) * kCifWidth, cb.data() + (kCifHeight / 2 - 1) * cw,
                                 cr.data() + (kCifHeight / 2 - 1) * cw, -kCifWidth, -cw, -cw, out.data(), 3 * kCifWidth,
                                 kCifWidth, kCifHeight);
        } else {
            ConvertYuv420ToBgr32(y.data(), cb.data(), cr.data(), kCifWidth, cw, cw, out.data(), 4 * kCifWidth,
                                 kCifWidth, kCifHeight);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_ConvertYuv420ToBgr, 3);
BENCHMARK_TEMPLATE(BM_ConvertYuv420ToBgr, 4);

void BM_CopyPlane(benchmark::State& state) {
    const std::vector<uint8_t> src = RandomBytes(kCifWidth * kCifHeight, 12);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        CopyPlane(src.data(), kCifWidth, dst.data(), kCifWidth, kCifWidth, kCifHeight);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyPlane);

}  // namespace

// bench/KitTablesBench.cpp.
void RegisterTableBenchmarks();

}  // namespace m4v

int main(int argc, char** argv) {
    m4v::RegisterTableBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
