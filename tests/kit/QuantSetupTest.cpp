/*
 * Checks that intra and inter setup copy a given matrix, select mpegMethod 0 without one, and
 * refuse a bad sample depth or null destination.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kit/KitTypes.h"
#include "kit/QuantSetup.h"

namespace m4v {
namespace {

TEST(QuantSpec, InitialiseFromMatrixOrForH263) {
    uint8_t matrix[64];
    for (int i = 0; i < 64; ++i) matrix[i] = uint8_t(8 + i);
    for (int intra = 0; intra < 2; ++intra) {
        QuantSpec spec;
        // Junk bytes keep a field that setup leaves unwritten from passing as zero.
        std::memset(&spec, 0xCC, sizeof(spec));
        auto init = intra ? InitIntraQuantSpec : InitInterQuantSpec;
        ASSERT_EQ(init(matrix, &spec, 8), 0);
        EXPECT_EQ(spec.mpegMethod, 1);
        EXPECT_EQ(spec.bitsPerSample, 8);
        EXPECT_EQ(std::memcmp(spec.matrix, matrix, 64), 0);
        ASSERT_EQ(init(nullptr, &spec, 8), 0);
        EXPECT_EQ(spec.mpegMethod, 0);
        EXPECT_EQ(init(matrix, &spec, 10), kBadArgument);
        EXPECT_EQ(init(matrix, nullptr, 8), kNullPointer);
    }
}

}  // namespace
}  // namespace m4v
