// Vector comparisons for the motion tests.
#pragma once
#include <gtest/gtest.h>

#include "kit/KitTypes.h"

namespace m4v {
namespace test {

// Builds vectors from plain ints, narrowed to 16 bits, and compares both components, so that a
// mismatch prints the two source expressions with their values.
inline MotionVector Mv(int x, int y) { return {static_cast<int16_t>(x), static_cast<int16_t>(y)}; }

inline ::testing::AssertionResult MvEqual(const char* actualText, const char* expectedText, MotionVector actual,
                                          MotionVector expected) {
    if (actual.x == expected.x && actual.y == expected.y) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actualText << " is (" << actual.x << ", " << actual.y << "), expected "
                                         << expectedText << " = (" << expected.x << ", " << expected.y << ")";
}

}  // namespace test
}  // namespace m4v

// The predicate format passes each argument's text along with its value; the full qualification
// lets the macro work in any namespace.
#define EXPECT_MV(actual, expected) EXPECT_PRED_FORMAT2(::m4v::test::MvEqual, actual, expected)
