#include <gtest/gtest.h>

#include <cstring>

#include "kit/KitTypes.h"
#include "kit/Memory.h"
#include "kit/QuantSetup.h"

namespace m4v {
namespace {

// The records are allocated by the size the kit reports and filled by Init.
TEST(QuantSpec, InitialiseFromMatrixOrForH263) {
    int32_t intraSize = 0, interSize = 0;
    ASSERT_EQ(GetIntraQuantSpecSize(&intraSize), 0);
    ASSERT_EQ(GetInterQuantSpecSize(&interSize), 0);
    ASSERT_GE(intraSize, int32_t(sizeof(QuantSpec)));
    ASSERT_GE(interSize, int32_t(sizeof(QuantSpec)));
    uint8_t matrix[64];
    for (int i = 0; i < 64; ++i) matrix[i] = uint8_t(8 + i);
    for (int intra = 0; intra < 2; ++intra) {
        void* record = AllocAligned(intra ? intraSize : interSize);
        ASSERT_NE(record, nullptr);
        std::memset(record, 0xCC, size_t(intra ? intraSize : interSize));
        auto init = intra ? InitIntraQuantSpec : InitInterQuantSpec;
        ASSERT_EQ(init(matrix, record, 8), 0);
        const QuantSpec* spec = static_cast<const QuantSpec*>(record);
        EXPECT_EQ(spec->mpegMethod, 1);
        EXPECT_EQ(spec->bitsPerSample, 8);
        EXPECT_EQ(std::memcmp(spec->matrix, matrix, 64), 0);
        ASSERT_EQ(init(nullptr, record, 8), 0);
        EXPECT_EQ(spec->mpegMethod, 0);
        EXPECT_EQ(init(matrix, record, 10), kBadArgument);
        EXPECT_EQ(init(matrix, nullptr, 8), kNullPointer);
        FreeAligned(record);
    }
    EXPECT_EQ(GetIntraQuantSpecSize(nullptr), kNullPointer);
}

}  // namespace
}  // namespace m4v
