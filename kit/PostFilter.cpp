// Output post-filters: the deblocking filter of ISO/IEC 14496-2 Annex F
// (F.3.1) with an explicit QP, and the vertical deinterlacing blend.
#include "kit/PostFilter.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kit/KitTypes.h"
#include "kit/PostFilterTable.h"

namespace m4v {
namespace {

// x // 8: to the nearest integer, halves away from zero.
inline int DivideRounded8(int x) { return x >= 0 ? (x + 4) >> 3 : -((-x + 4) >> 3); }

inline int Sign(int x) { return (x > 0) - (x < 0); }

// Filters one line v[0..9] across the edge between v[4] and v[5]; only
// v[1..8] change.
void FilterLine(int v[10], int qp, int thr1, int thr2) {
    int eqCount = 0;
    for (int k = 0; k < 9; ++k) eqCount += std::abs(v[k] - v[k + 1]) <= thr1 ? 1 : 0;
    if (eqCount < thr2) {
        const int a30 = DivideRounded8(2 * v[3] - 5 * v[4] + 5 * v[5] - 2 * v[6]);
        if (std::abs(a30) >= qp) return;
        const int a31 = DivideRounded8(2 * v[1] - 5 * v[2] + 5 * v[3] - 2 * v[4]);
        const int a32 = DivideRounded8(2 * v[5] - 5 * v[6] + 5 * v[7] - 2 * v[8]);
        const int a30New = Sign(a30) * std::min({std::abs(a30), std::abs(a31), std::abs(a32)});
        const int limit = (v[4] - v[5]) / 2;
        const int d = std::clamp(DivideRounded8(5 * (a30New - a30)), std::min(0, limit), std::max(0, limit));
        v[4] -= d;
        v[5] += d;
        return;
    }
    const auto [lo, hi] = std::minmax_element(v + 1, v + 9);
    if (*hi - *lo >= 2 * qp) return;
    // p(m) for m = -3..12, stored at m + 3.
    int p[16];
    const int before = std::abs(v[1] - v[0]) < qp ? v[0] : v[1];
    const int after = std::abs(v[8] - v[9]) < qp ? v[9] : v[8];
    for (int m = -3; m <= 12; ++m) p[m + 3] = m < 1 ? before : (m > 8 ? after : v[m]);
    static constexpr int kWeights[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
    for (int n = 1; n <= 8; ++n) {
        int sum = 8;
        for (int k = -4; k <= 4; ++k) sum += kWeights[k + 4] * p[n + k + 3];
        v[n] = sum >> 4;
    }
}

// Layout of a region that spans the whole picture height: its first and last
// rows are the picture's own and are copied.
constexpr int kWholePictureLayout = 21;

}  // namespace

void DeblockPortable(uint8_t* p, std::ptrdiff_t lineStep, std::ptrdiff_t sampleStep, int qp, int thr1, int thr2) {
    for (int i = 0; i < 8; ++i) {
        uint8_t* line = p + lineStep * i - 5 * sampleStep;
        int v[10];
        for (int k = 0; k < 10; ++k) v[k] = line[sampleStep * k];
        FilterLine(v, qp, thr1, thr2);
        for (int k = 1; k < 9; ++k) line[sampleStep * k] = static_cast<uint8_t>(v[k]);
    }
}

void DeinterlacePortable(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
                         int centreWeight) {
    const int side = (256 - centreWeight) >> 1;
    const auto srcRow = [&](int y) { return src + static_cast<std::ptrdiff_t>(y) * srcStep; };
    const auto dstRow = [&](int y) { return dst + static_cast<std::ptrdiff_t>(y) * dstStep; };
    // Strips of columns with the unfiltered previous and current rows kept
    // aside, so that the blend also works in place.
    constexpr int kStrip = 256;
    uint8_t above[kStrip], centre[kStrip];
    for (int x0 = 0; x0 < width; x0 += kStrip) {
        const int n = std::min(kStrip, width - x0);
        std::memcpy(above, srcRow(0) + x0, n);
        std::memmove(dstRow(0) + x0, above, n);
        for (int y = 1; y < height - 1; ++y) {
            std::memcpy(centre, srcRow(y) + x0, n);
            const uint8_t* below = srcRow(y + 1) + x0;
            uint8_t* out = dstRow(y) + x0;
            for (int x = 0; x < n; ++x) {
                out[x] = static_cast<uint8_t>((side * (above[x] + below[x]) + centreWeight * centre[x]) >> 8);
            }
            std::memcpy(above, centre, n);
        }
        std::memmove(dstRow(height - 1) + x0, srcRow(height - 1) + x0, n);
    }
}

PostFilterTable MakePostFilterTable(int) { return PostFilterTable{&DeblockPortable, &DeinterlacePortable}; }

int DeblockHorizontalEdge(uint8_t* p, int step, int qp, int thr1, int thr2) {
    if (p == nullptr) return kNullPointer;
    PostFilterFunctions().deblock(p, 1, step, qp, thr1, thr2);
    return kOk;
}

int DeblockVerticalEdge(uint8_t* p, int step, int qp, int thr1, int thr2) {
    if (p == nullptr) return kNullPointer;
    PostFilterFunctions().deblock(p, step, 1, qp, thr1, thr2);
    return kOk;
}

int DeinterlaceBlend(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
                     int centreWeight, int edgeLayout) {
    if (src == nullptr || dst == nullptr) return kNullPointer;
    if (width < 1 || height < 3) return kBadSize;
    if (centreWeight < 0 || centreWeight > 256 || edgeLayout != kWholePictureLayout) return kBadArgument;
    PostFilterFunctions().deinterlace(src, srcStep, dst, dstStep, width, height, centreWeight);
    return kOk;
}

}  // namespace m4v
