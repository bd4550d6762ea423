// Slow transcriptions of the interpolations of ISO/IEC 14496-2 7.6.2 and
// 7.6.2.1, against which the kit's motion copies are checked.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace m4v::reference {

// Half-sample prediction of a w x h block; ref is moved by the integer part.
// rnd 2 (kRoundingLavc): rounding_control 1 as ffmpeg's encoder averages, a
// pair rounding up when its left sample, or its sample on an odd block row,
// is 0.
inline void HalfPel(const uint8_t* ref, int refStep, int w, int h, int hp, int rnd, int* out) {
    const auto s = [&](int x, int y) { return int{ref[y * refStep + x]}; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v;
            if (rnd == 2 && hp == 1)
                v = (s(x, y) + s(x + 1, y) + (s(x, y) == 0 ? 1 : 0)) / 2;
            else if (rnd == 2 && hp == 2)
                v = (s(x, y) + s(x, y + 1) + (s(x, y + (y & 1 ? 0 : 1)) == 0 ? 1 : 0)) / 2;
            else if (rnd == 2 && hp == 3)
                v = (s(x, y) + s(x + 1, y) + s(x, y + 1) + s(x + 1, y + 1) + 1) / 4;
            else if (hp == 0)
                v = s(x, y);
            else if (hp == 1)
                v = (s(x, y) + s(x + 1, y) + 1 - rnd) / 2;
            else if (hp == 2)
                v = (s(x, y) + s(x, y + 1) + 1 - rnd) / 2;
            else
                v = (s(x, y) + s(x + 1, y) + s(x, y + 1) + s(x + 1, y + 1) + 2 - rnd) / 4;
            out[y * w + x] = v;
        }
}

// Quarter-sample prediction of a w x h block. The block+1 area (one more
// column or row only where that position is fractional) is first extended by
// three mirrored samples on every side; the 8-tap half-sample filter then runs
// horizontally on every row of the extension and vertically on the results.
inline void QuarterPel(const uint8_t* ref, int refStep, int w, int h, int qp, int rnd, int* out) {
    const int fx = qp & 3, fy = qp >> 2;
    const int areaW = w + (fx ? 1 : 0), areaH = h + (fy ? 1 : 0);
    const int extW = areaW + 6, extH = areaH + 6;
    const auto mirror = [](int i, int n) { return i < 0 ? -i - 1 : (i >= n ? 2 * n - 1 - i : i); };
    // ext(x, y) for x in -3 .. areaW + 2, y in -3 .. areaH + 2.
    std::vector<int> ext(extW * extH);
    for (int y = -3; y < areaH + 3; ++y)
        for (int x = -3; x < areaW + 3; ++x)
            ext[(y + 3) * extW + x + 3] = ref[mirror(y, areaH) * refStep + mirror(x, areaW)];
    const int taps[8] = {-8, 24, -48, 160, 160, -48, 24, -8};
    const auto clip = [](int v) { return std::clamp(v, 0, 255); };
    // Horizontal stage at column x (0 .. w - 1) of extended row y.
    std::vector<int> horizontal(w * extH);
    for (int y = 0; y < extH; ++y)
        for (int x = 0; x < w; ++x) {
            const int* row = &ext[y * extW + 3];
            int value = row[x];
            if (fx != 0) {
                int sum = 0;
                for (int k = 0; k < 8; ++k) sum += taps[k] * row[x - 3 + k];
                const int half = clip((sum + 128 - rnd) >> 8);
                value = fx == 2 ? half : (half + row[fx == 1 ? x : x + 1] + 1 - rnd) >> 1;
            }
            horizontal[y * w + x] = value;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto hv = [&](int row) { return horizontal[(row + 3) * w + x]; };
            int value = hv(y);
            if (fy != 0) {
                int sum = 0;
                for (int k = 0; k < 8; ++k) sum += taps[k] * hv(y - 3 + k);
                const int half = clip((sum + 128 - rnd) >> 8);
                value = fy == 2 ? half : (half + hv(fy == 1 ? y : y + 1) + 1 - rnd) >> 1;
            }
            out[y * w + x] = value;
        }
}

}  // namespace m4v::reference
