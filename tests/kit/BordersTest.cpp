// Border extension of a bordered plane.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kit/Borders.h"
#include "support/PlaneChecks.h"

namespace m4v {
namespace {

using coretest::Sample;
using test::ExpectReplicatedBorder;

TEST(ExpandBorders, ReplicatesThePictureEdgeOverTheBorder) {
    // The stride leaves three bytes per row past the right border (13 + 3 + 16 = 32); they keep
    // the fill value, so the last check sees a write that runs too far.
    const int border = 8, w = 13, h = 5, stride = 13 + 3 + 2 * border;
    std::vector<uint8_t> plane(static_cast<size_t>(stride) * (h + 2 * border), 0xEE);
    uint8_t* origin = plane.data() + border * stride + border;
    // The largest sample is 4 * 31 + 12 * 7 = 208, so none wraps or equals 0xEE.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Sample(origin, stride, x, y) = static_cast<uint8_t>(y * 31 + x * 7);
    ExpandBorders(plane.data(), stride, w, h, border);
    ExpectReplicatedBorder(origin, stride, w, h, border);
    // Beyond the border span nothing is written.
    EXPECT_EQ(Sample(origin, stride, w + border, 2), 0xEE);
}

}  // namespace
}  // namespace m4v
