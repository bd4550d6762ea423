// The plane of motion fitted over a picture's vectors for concealment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "motion/ConcealmentParts.h"

namespace m4v {
namespace {

// Checks FitGlobalMotion against vector fields whose plane is known beforehand. Field fills a 10
// by 5 picture with vectors linear in column and row; a test may then spoil some macroblocks
// before it fits and compares At and departure with the expected numbers. Exact planes must come
// back with almost no departure, scattered or foreign vectors must raise it, and input that cannot
// settle a plane must leave fitted false.
constexpr int kWidth = 10;
constexpr int kHeight = 5;

// Fills all entries of mv, so the outcome does not depend on which of them the fit reads.
void SetVectorOf(MacroblockInfo& info, MotionVector v) {
    for (MotionVector& m : info.mv) m = v;
}

// Every macroblock decoded and inter, its vector (stream units, half
// samples) x0 + xc * column + xr * row, y alike.
struct Field {
    std::vector<MacroblockInfo> infos = std::vector<MacroblockInfo>(kWidth * kHeight, MacroblockInfo{});
    std::vector<uint8_t> damage = std::vector<uint8_t>(kWidth * kHeight, kMacroblockDecoded);

    Field(int x0, int xc, int xr, int y0, int yc, int yr) {
        for (int row = 0; row < kHeight; ++row)
            for (int column = 0; column < kWidth; ++column)
                for (MotionVector& m : infos[row * kWidth + column].mv)
                    m = MotionVector{static_cast<int16_t>(x0 + xc * column + xr * row),
                                     static_cast<int16_t>(y0 + yc * column + yr * row)};
    }
};

// The six numbers keep the order of Field's constructor; what labels a failing case.
struct PlaneCase {
    const char* what;
    int x0, xc, xr, y0, yc, yr;
};

class GlobalMotionPlaneTest : public testing::TestWithParam<PlaneCase> {};

TEST_P(GlobalMotionPlaneTest, FindsThePlaneTheVectorsLieOn) {
    const PlaneCase& c = GetParam();
    Field field(c.x0, c.xc, c.xr, c.y0, c.yc, c.yr);
    // What is lost, skipped or intra says nothing of the motion.
    field.damage[8] = kMacroblockMissing;
    // None of the three vectors set here lies on any of the planes below, so counting one would
    // leave no exact plane. The loop still expects the plane's own value at these places.
    SetVectorOf(field.infos[8], {90, -90});
    field.infos[9].notCoded = 1;
    SetVectorOf(field.infos[9], {0, 0});
    field.infos[10].mbType = 3;
    SetVectorOf(field.infos[10], {-70, 50});
    const GlobalMotion motion = FitGlobalMotion(field.infos.data(), field.damage.data(), kWidth, kHeight, 1);
    ASSERT_TRUE(motion.fitted) << c.what;
    EXPECT_LT(motion.departure, 1e-6) << c.what;
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            const MotionVector v = motion.At(row, column);
            EXPECT_EQ(v.x, c.x0 + c.xc * column + c.xr * row) << c.what << " at " << row << "," << column;
            EXPECT_EQ(v.y, c.y0 + c.yc * column + c.yr * row) << c.what << " at " << row << "," << column;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Planes, GlobalMotionPlaneTest,
                         testing::Values(PlaneCase{"pan", 6, 0, 0, -3, 0, 0},
                                         PlaneCase{"zoom about the centre", -5, 2, 0, -4, 0, 2},
                                         PlaneCase{"turn", 4, 0, -1, -2, 1, 0}));

TEST(GlobalMotion, QuarterSampleVectorsAreFittedInHalfSamples) {
    Field field(8, 4, 0, -4, 0, 0);
    // With 2 as the last argument the plane comes out halved: x at column 3 is (8 + 4 * 3) / 2 =
    // 10, and y is -4 / 2 = -2 everywhere.
    const GlobalMotion motion = FitGlobalMotion(field.infos.data(), field.damage.data(), kWidth, kHeight, 2);
    ASSERT_TRUE(motion.fitted);
    EXPECT_EQ(motion.At(0, 0).x, 4);
    EXPECT_EQ(motion.At(0, 3).x, 10);
    EXPECT_EQ(motion.At(4, 5).y, -2);
}

// Vectors rounded to half samples one way or the other around a pan.
TEST(GlobalMotion, APanWithRoundedVectorsStaysNearThePlane) {
    Field field(6, 0, 0, -3, 0, 0);
    for (int index = 0; index < kWidth * kHeight; ++index)
        SetVectorOf(field.infos[index], {static_cast<int16_t>(index % 2 ? 7 : 5), -3});
    const GlobalMotion motion = FitGlobalMotion(field.infos.data(), field.damage.data(), kWidth, kHeight, 1);
    ASSERT_TRUE(motion.fitted);
    // The even width puts 5 in even columns and 7 in odd ones. Their mean is 6 and each lies 1
    // from it; the tolerance leaves room for a slight tilt of the plane.
    EXPECT_NEAR(motion.departure, 1.0, 0.1);
    EXPECT_EQ(motion.At(2, 4).x, 6);
}

TEST(GlobalMotion, AnObjectMovingAloneDepartsFromThePlane) {
    Field field(0, 0, 0, 0, 0, 0);
    // A 2 by 2 block at rows 1 and 2, columns 2 and 3: four strays among 50 vectors must show in
    // the departure, not make the fit fail.
    for (int index : {12, 13, 22, 23}) SetVectorOf(field.infos[index], {24, -16});
    const GlobalMotion motion = FitGlobalMotion(field.infos.data(), field.damage.data(), kWidth, kHeight, 1);
    ASSERT_TRUE(motion.fitted);
    EXPECT_GT(motion.departure, 3.0);
}

TEST(GlobalMotion, TooFewVectorsOrOneRowOfThemFitNothing) {
    Field few(2, 0, 0, 2, 0, 0);
    // Only indices 0 to 6 stay decoded.
    for (int index = 7; index < kWidth * kHeight; ++index) few.damage[index] = kMacroblockMissing;
    EXPECT_FALSE(FitGlobalMotion(few.infos.data(), few.damage.data(), kWidth, kHeight, 1).fitted);
    Field row(2, 1, 0, 0, 0, 0);
    // Ten usable vectors remain, all in row 0, so nothing determines the change per row.
    for (int index = kWidth; index < kWidth * kHeight; ++index) row.infos[index].mbType = 4;
    EXPECT_FALSE(FitGlobalMotion(row.infos.data(), row.damage.data(), kWidth, kHeight, 1).fitted);
}

}  // namespace
}  // namespace m4v
