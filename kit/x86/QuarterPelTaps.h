// The byte shuffles and weights of the x86 quarter-sample predictions: the
// mirrored extension of each row folded into shuffle index tables, and the
// filter (-1, 3, -6, 20, 20, -6, 3, -1) (eight times the standard's, whose
// sums fit 16 bits) as byte pairs for multiply-adds.
#pragma once
#include <array>
#include <cstdint>

namespace m4v {
namespace quarter_pel {

// Sample i of an area of n samples extended by mirroring: -1, -2, -3 give
// 0, 1, 2 and n, n + 1, n + 2 give n - 1, n - 2, n - 3.
constexpr int Mirror(int i, int n) { return i < 0 ? -i - 1 : (i >= n ? 2 * n - 1 - i : i); }

// Shuffles for eight outputs: output i reads extended sample first + i + k
// - 3 as tap k (0..7), mirrored into an area of n samples, found at byte
// (sample - base) of the shuffled register. pairs[j] gives taps 2j, 2j + 1
// as byte pairs; taps[k] gives tap k as 16-bit lanes.
struct TapShuffles {
    std::array<std::array<uint8_t, 16>, 4> pairs;
    std::array<std::array<uint8_t, 16>, 8> taps;
};

constexpr TapShuffles MakeTapShuffles(int first, int n, int base) {
    TapShuffles t{};
    for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < 8; ++i) {
            const auto at = static_cast<uint8_t>(Mirror(first + i + k - 3, n) - base);
            t.pairs[k / 2][2 * i + k % 2] = at;
            t.taps[k][2 * i] = at;
            t.taps[k][2 * i + 1] = 0x80;  // zero high byte
        }
    }
    return t;
}

// Rows of 8 samples (area 9), and the two halves of rows of 16 (area 17;
// the right half reads from sample 5 on).
alignas(32) inline constexpr TapShuffles kTaps8 = MakeTapShuffles(0, 9, 0);
alignas(32) inline constexpr TapShuffles kTaps16Left = MakeTapShuffles(0, 17, 0);
alignas(32) inline constexpr TapShuffles kTaps16Right = MakeTapShuffles(8, 17, 5);

// The filter's tap pairs (-1, 3), (-6, 20), (20, -6), (3, -1) as bytes.
alignas(32) inline constexpr std::array<std::array<int8_t, 16>, 4> kPairWeights = [] {
    const int8_t w[8] = {-1, 3, -6, 20, 20, -6, 3, -1};
    std::array<std::array<int8_t, 16>, 4> p{};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 16; ++i) p[j][i] = w[2 * j + i % 2];
    return p;
}();

}  // namespace quarter_pel
}  // namespace m4v
