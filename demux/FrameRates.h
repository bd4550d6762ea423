// Fractions for frame rates and aspect ratios, and the rates encoders state,
// for rates measured from rounded times.
#pragma once
#include <cmath>
#include <cstdint>
#include <numeric>

#include "demux/VideoTrack.h"

namespace m4v::demux {

inline Rational Reduced(int64_t num, int64_t den) {
    if (num <= 0 || den <= 0) return {};
    const int64_t g = std::gcd(num, den);
    return {num / g, den / g};
}

// The common rate within 0.2% of `rate`; unknown when there is none.
inline Rational SnapToCommonRate(double rate) {
    static const Rational kRates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1},
                                      {60000, 1001}, {60, 1}, {15, 1}, {12, 1},       {10, 1}, {120, 1},
                                      {15000, 1001}, {48, 1}, {20, 1}, {8, 1}};
    for (const Rational& r : kRates) {
        const double value = double(r.num) / double(r.den);
        if (std::fabs(rate - value) <= value * 0.002) return r;
    }
    return {};
}

}  // namespace m4v::demux
