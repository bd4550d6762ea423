/*
 * Pins MotionVector to exactly four bytes, with no padding added.
 */
#include <gtest/gtest.h>
#include "kit/KitTypes.h"
TEST(Placeholder, Builds) { EXPECT_EQ(sizeof(m4v::MotionVector), 4u); }
