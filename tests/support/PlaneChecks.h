// Checks and fills of bordered picture planes, shared by the padding and
// dispatch tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/DecoderState.h"
#include "core/StateFixture.h"

namespace m4v {
namespace test {

using coretest::Sample;

// Reference: each border sample is the picture sample nearest to it.
inline void ExpectReplicatedBorder(uint8_t* origin, int stride, int w, int h, int border) {
    for (int y = -border; y < h + border; ++y) {
        for (int x = -border; x < w + border; ++x) {
            if (x >= 0 && x < w && y >= 0 && y < h) continue;
            const int cx = x < 0 ? 0 : (x >= w ? w - 1 : x);
            const int cy = y < 0 ? 0 : (y >= h ? h - 1 : y);
            ASSERT_EQ(Sample(origin, stride, x, y), Sample(origin, stride, cx, cy)) << x << "," << y;
        }
    }
}

// Fills the whole allocation of each plane, borders included.
inline void FillAllocation(const FrameBuffer& f, int lumaRows, int chromaRows, uint8_t seed) {
    for (int i = 0; i < f.yStride * lumaRows; ++i) f.yPlane[i] = static_cast<uint8_t>(seed + i * 7);
    for (int i = 0; i < f.uStride * chromaRows; ++i) f.uPlane[i] = static_cast<uint8_t>(seed + i * 3);
    for (int i = 0; i < f.vStride * chromaRows; ++i) f.vPlane[i] = static_cast<uint8_t>(seed + i * 5);
}

}  // namespace test
}  // namespace m4v
