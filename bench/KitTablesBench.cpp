// Every entry of the kit's tables at every level the processor has, named
// Table/<family>.<entry>/<level>/<case>, so that a variant's gain over the
// portable code reads off one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kit/CoefficientsTable.h"
#include "kit/ColourTable.h"
#include "kit/CpuFeatures.h"
#include "kit/InverseDctTable.h"
#include "kit/MotionCopyTable.h"
#include "kit/PostFilterTable.h"
#include "kit/WarpTable.h"

namespace m4v {
namespace {

constexpr int kStep = 96;
constexpr int kCifWidth = 352, kCifHeight = 288;

std::vector<uint8_t> Bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

std::vector<int16_t> Residual(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> v(n);
    for (int16_t& r : v) r = static_cast<int16_t>(static_cast<int>(rng() % 161) - 80);
    return v;
}

void Add(const std::string& name, int level, std::function<void(benchmark::State&)> body) {
    benchmark::RegisterBenchmark(("Table/" + name + "/" + CpuLevelName(level)).c_str(),
                                 [body](benchmark::State& state) { body(state); });
}

void AddMotionCopy(int level) {
    const MotionCopyTable t = MakeMotionCopyTable(level);
    for (int size : {8, 16})
        for (int hp : {1, 3})
            for (bool residual : {false, true}) {
                if (residual && size == 16) continue;
                const std::string name = "motion.halfPel/" + std::to_string(size) + "x" + std::to_string(size) +
                                         " hp" + std::to_string(hp) + (residual ? "+residual" : "");
                Add(name, level, [=](benchmark::State& state) {
                    const std::vector<uint8_t> ref = Bytes(kStep * kStep, 1);
                    std::vector<uint8_t> dst(kStep * kStep);
                    const std::vector<int16_t> res = Residual(64, 2);
                    for (auto _ : state) {
                        t.halfPel(ref.data() + 17 * kStep + 16, kStep, dst.data() + 16 * kStep + 16, kStep, size, size,
                                  hp, 0, residual ? res.data() : nullptr, 16);
                        benchmark::ClobberMemory();
                    }
                });
            }
    const int shapes[3][2] = {{8, 8}, {16, 8}, {16, 16}};
    for (const auto& shape : shapes)
        for (int qp : {1, 2, 5, 10, 15}) {
            const int w = shape[0], h = shape[1];
            Add("motion.quarterPel/" + std::to_string(w) + "x" + std::to_string(h) + " qp" + std::to_string(qp), level,
                [=](benchmark::State& state) {
                    const std::vector<uint8_t> ref = Bytes(kStep * kStep, 3);
                    std::vector<uint8_t> dst(kStep * kStep);
                    for (auto _ : state) {
                        t.quarterPel(ref.data() + 17 * kStep + 16, kStep, dst.data() + 16 * kStep + 16, kStep, w, h, qp,
                                     1);
                        benchmark::ClobberMemory();
                    }
                });
        }
    for (int size : {8, 16})
        Add("motion.average/" + std::to_string(size), level, [=](benchmark::State& state) {
            const std::vector<uint8_t> src = Bytes(kStep * kStep, 4);
            std::vector<uint8_t> dst = Bytes(kStep * kStep, 5);
            for (auto _ : state) {
                t.average(src.data() + 16 * kStep, kStep, dst.data() + 16 * kStep + 16, kStep, size);
                benchmark::ClobberMemory();
            }
        });
}

void AddInverseDct(int level) {
    const InverseDctTable t = MakeInverseDctTable(level);
    for (int kind = 0; kind < kInverseDctKindCount; ++kind)
        for (int support : {2, 4, 8}) {
            Add("idct.transform" + std::to_string(kind) + "/support" + std::to_string(support), level,
                [=](benchmark::State& state) {
                    std::mt19937 rng(support);
                    std::vector<int16_t> blocks(64 * 64, 0);
                    for (int b = 0; b < 64; ++b)
                        for (int k = 0; k < 6; ++k) {
                            const int p = static_cast<int>(rng() % (support * support));
                            blocks[64 * b + 8 * (p / support) + p % support] =
                                static_cast<int16_t>(static_cast<int>(rng() % 601) - 300);
                        }
                    int16_t out[64];
                    size_t b = 0;
                    for (auto _ : state) {
                        t.transform[kind](blocks.data() + 64 * (b++ & 63), support, out);
                        benchmark::DoNotOptimize(out);
                    }
                });
        }
    Add("idct.storePixels", level, [=](benchmark::State& state) {
        const std::vector<int16_t> values = Residual(64, 16);
        std::vector<uint8_t> dst(kStep * kStep);
        for (auto _ : state) {
            t.storePixels(values.data(), dst.data() + 8 * kStep + 8, kStep);
            benchmark::ClobberMemory();
        }
    });
    Add("idct.addResidual", level, [=](benchmark::State& state) {
        const std::vector<int16_t> res = Residual(64, 6);
        std::vector<uint8_t> dst = Bytes(kStep * kStep, 7);
        for (auto _ : state) {
            t.addResidual(res.data(), 16, dst.data() + 8 * kStep + 8, kStep);
            benchmark::ClobberMemory();
        }
    });
}

void AddCoefficients(int level) {
    const CoefficientsTable t = MakeCoefficientsTable(level);
    Add("coefficients.dequantiseIntraAc", level, [=](benchmark::State& state) {
        const std::vector<int16_t> levels = Residual(64, 8);
        int16_t work[64];
        for (auto _ : state) {
            std::copy(levels.begin(), levels.end(), work);
            t.dequantiseIntraAc(work, 7);
            benchmark::DoNotOptimize(work);
        }
    });
}

void AddWarp(int level) {
    const WarpTable t = MakeWarpTable(level);
    for (int planes : {1, 2})
        Add("warp.warpAffine/" + std::string(planes == 1 ? "16x16 luma" : "8x8 chroma"), level,
            [=](benchmark::State& state) {
                const std::vector<uint8_t> ref0 = Bytes(kStep * kStep, 9), ref1 = Bytes(kStep * kStep, 10);
                std::vector<uint8_t> dst(2 * 16 * 16);
                AffineBlock b{};
                b.bits = 4;
                b.shift = 12;
                b.roundingTerm = 128;
                b.refWidth = kStep;
                b.width = b.height = planes == 1 ? 16 : 8;
                // A slight zoom: 1.03 samples per sample, a small shear.
                const int64_t unit = int64_t{1} << (b.shift + b.bits);
                b.f = {20 * unit + 77, unit * 103 / 100, unit / 50};
                b.g = {24 * unit + 35, 0, unit * 103 / 100};
                const AffinePlanes p{{ref0.data(), ref1.data()}, {kStep, kStep}, {dst.data(), dst.data() + 256},
                                     {16, 16}, planes};
                for (auto _ : state) {
                    t.warpAffine(p, b);
                    benchmark::ClobberMemory();
                }
            });
}

void AddPictureOperations(int level) {
    const PostFilterTable f = MakePostFilterTable(level);
    Add("postFilter.deblock/CIF", level, [=](benchmark::State& state) {
        std::vector<uint8_t> plane = Bytes(kCifWidth * kCifHeight, 11);
        for (auto _ : state) {
            for (int y = 8; y < kCifHeight; y += 8)
                for (int x = 8; x < kCifWidth; x += 8) {
                    f.deblock(plane.data() + y * kCifWidth + x, 1, kCifWidth, 10, 2, 6);
                    f.deblock(plane.data() + y * kCifWidth + x, kCifWidth, 1, 10, 2, 6);
                }
            benchmark::ClobberMemory();
        }
    });
    Add("postFilter.deinterlace/CIF", level, [=](benchmark::State& state) {
        const std::vector<uint8_t> src = Bytes(kCifWidth * kCifHeight, 12);
        std::vector<uint8_t> dst(src.size());
        for (auto _ : state) {
            f.deinterlace(src.data(), kCifWidth, dst.data(), kCifWidth, kCifWidth, kCifHeight, 128);
            benchmark::ClobberMemory();
        }
    });
    const ColourTable c = MakeColourTable(level);
    for (bool four : {false, true})
        Add(std::string("colour.") + (four ? "toBgr32" : "toBgr24") + "/CIF", level, [=](benchmark::State& state) {
            const std::vector<uint8_t> y = Bytes(kCifWidth * kCifHeight, 13), cb = Bytes(kCifWidth * kCifHeight / 4, 14),
                                       cr = Bytes(kCifWidth * kCifHeight / 4, 15);
            std::vector<uint8_t> out(4 * kCifWidth * kCifHeight);
            const ColourFunction convert = four ? c.toBgr32 : c.toBgr24;
            for (auto _ : state) {
                convert(y.data(), cb.data(), cr.data(), kCifWidth, kCifWidth / 2, kCifWidth / 2, out.data(),
                        4 * kCifWidth, kCifWidth, kCifHeight);
                benchmark::ClobberMemory();
            }
        });
}

}  // namespace

void RegisterTableBenchmarks() {
    for (int level = kCpuPortable; level <= DetectedCpuLevel(); ++level) {
        AddMotionCopy(level);
        AddInverseDct(level);
        AddCoefficients(level);
        AddWarp(level);
        AddPictureOperations(level);
    }
}

}  // namespace m4v
