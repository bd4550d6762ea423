/*
 * Checks aligned allocation and the byte operations by their contents and status codes. Blocks are
 * all held at once, marked, read back and then freed, while the copy, fill and zero calls follow
 * one another on the same two arrays, each building on the bytes the last one left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kit/KitTypes.h"
#include "kit/Memory.h"

namespace m4v {
namespace {

TEST(AlignedMemory, BlocksAreAlignedWritableAndDistinct) {
    std::vector<std::pair<uint8_t*, int32_t>> blocks;
    for (int32_t length : {1, 2, 3, 31, 32, 33, 63, 64, 100, 4095, 4096, 65537, 1 << 20}) {
        for (int copy = 0; copy < 3; ++copy) {
            uint8_t* p = static_cast<uint8_t*>(AllocAligned(length));
            ASSERT_NE(p, nullptr) << length;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << length;
            // The mark is the block's index. All 39 indices fit a byte, so a block overlapping a
            // later one would read back the wrong mark.
            std::fill(p, p + length, uint8_t(blocks.size()));
            blocks.push_back({p, length});
        }
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        const uint8_t* p = blocks[i].first;
        EXPECT_TRUE(std::all_of(p, p + blocks[i].second, [&](uint8_t v) { return v == uint8_t(i); })) << i;
    }
    for (auto& b : blocks) FreeAligned(b.first);
}

TEST(AlignedMemory, NoBlockForEmptyOrNegativeLengths) {
    EXPECT_EQ(AllocAligned(0), nullptr);
    EXPECT_EQ(AllocAligned(-1), nullptr);
    EXPECT_EQ(AllocAligned(INT32_MIN), nullptr);
    // Freeing null must be harmless, as a refused length returns it.
    FreeAligned(nullptr);
}

TEST(ByteOperations, CopyFillAndZero) {
    uint8_t a[40], b[40];
    for (int i = 0; i < 40; ++i) a[i] = uint8_t(i + 1);
    std::fill(b, b + 40, 0xEE);
    EXPECT_EQ(CopyBytes(a, b + 3, 30), kOk);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(b[i], (i >= 3 && i < 33) ? a[i - 3] : 0xEE) << i;
    EXPECT_EQ(FillBytes(0x5A, b + 1, 7), kOk);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(b[i] == 0x5A, i >= 1 && i < 8) << i;
    EXPECT_EQ(ZeroFill(b, 40), kOk);
    EXPECT_TRUE(std::all_of(b, b + 40, [](uint8_t v) { return v == 0; }));
    // Overlapping ranges copy as if through a temporary.
    EXPECT_EQ(CopyBytes(a, a + 1, 20), kOk);
    // A plain forward byte loop would spread a[0] and leave 1 everywhere.
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(a[i], i) << i;
}

TEST(ByteOperations, ArgumentErrors) {
    uint8_t a[4] = {};
    EXPECT_EQ(CopyBytes(a, a, -1), kBadSize);
    EXPECT_EQ(FillBytes(0, a, -1), kBadSize);
    EXPECT_EQ(ZeroFill(a, -1), kBadSize);
    EXPECT_EQ(CopyBytes(nullptr, a, 4), kNullPointer);
    EXPECT_EQ(CopyBytes(a, nullptr, 4), kNullPointer);
    EXPECT_EQ(FillBytes(0, nullptr, 4), kNullPointer);
    EXPECT_EQ(ZeroFill(nullptr, 4), kNullPointer);
    // A zero size succeeds even with null pointers.
    EXPECT_EQ(CopyBytes(nullptr, nullptr, 0), kOk);
    EXPECT_EQ(FillBytes(0, nullptr, 0), kOk);
}

}  // namespace
}  // namespace m4v
