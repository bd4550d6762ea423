// Concealment of lost macroblocks: the vectors chosen, the samples written
// and the marks left in the damage map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "motion/Concealment.h"
#include "motion/ConcealmentParts.h"

namespace m4v {
namespace {

constexpr int kMbWidth = 3;
constexpr int kMbHeight = 3;

// A picture of W x H macroblocks with the frame store's borders.
template <int W, int H>
struct FrameOf {
    static constexpr int kLumaStride = 16 * (W + 2);
    static constexpr int kChromaStride = 8 * (W + 2);
    std::vector<uint8_t> y = std::vector<uint8_t>(kLumaStride * 16 * (H + 2));
    std::vector<uint8_t> u = std::vector<uint8_t>(kChromaStride * 8 * (H + 2));
    std::vector<uint8_t> v = std::vector<uint8_t>(kChromaStride * 8 * (H + 2));

    uint8_t* Origin(int plane) {
        if (plane == 0) return y.data() + 16 * kLumaStride + 16;
        return (plane == 1 ? u.data() : v.data()) + 8 * kChromaStride + 8;
    }
    int Stride(int plane) const { return plane == 0 ? kLumaStride : kChromaStride; }
    // Sample (x, y) of a plane, counted from the origin (borders included).
    uint8_t& At(int plane, int x, int yy) { return Origin(plane)[yy * Stride(plane) + x]; }
    PicturePlanes Planes() { return PicturePlanes{{Origin(0), Origin(1), Origin(2)}, {Stride(0), Stride(1), Stride(2)}}; }
    ReferencePlanes Reference() {
        return ReferencePlanes{
            {Origin(0), Origin(1), Origin(2)}, {Stride(0), Stride(1), Stride(2)}, 16 * W, 16 * H};
    }
    // Every sample, borders too, a function of its position.
    void FillPattern(int seed) {
        for (int plane = 0; plane < 3; ++plane) {
            const int border = plane == 0 ? 16 : 8;
            const int size = plane == 0 ? 16 : 8;
            for (int yy = -border; yy < size * H + border; ++yy)
                for (int x = -border; x < size * W + border; ++x)
                    At(plane, x, yy) = static_cast<uint8_t>(seed + 7 * x + 13 * yy + 3 * x * yy);
        }
    }
};

using Frame = FrameOf<kMbWidth, kMbHeight>;

std::vector<uint8_t> AllDecoded() { return std::vector<uint8_t>(kMbWidth * kMbHeight, kMacroblockDecoded); }

std::vector<MacroblockInfo> Records(MotionVector v) {
    std::vector<MacroblockInfo> infos(kMbWidth * kMbHeight, MacroblockInfo{});
    for (MacroblockInfo& info : infos)
        for (MotionVector& m : info.mv) m = v;
    return infos;
}

// True when the centre macroblock's luminance is the reference moved by
// (dx, dy) whole samples.
bool CentreIsMoved(Frame& picture, Frame& reference, int dx, int dy) {
    for (int yy = 16; yy < 32; ++yy)
        for (int x = 16; x < 32; ++x)
            if (picture.At(0, x, yy) != reference.At(0, x + dx, yy + dy)) return false;
    return true;
}

// The picture's luminance is the reference moved by (dx, dy) whole samples:
// the motion every intact macroblock shows.
void FillMoved(Frame& picture, Frame& reference, int dx, int dy) {
    for (int yy = 0; yy < 16 * kMbHeight; ++yy)
        for (int x = 0; x < 16 * kMbWidth; ++x) picture.At(0, x, yy) = reference.At(0, x + dx, yy + dy);
}

struct PredictedCase {
    const char* what;
    int vectorShift;
    MotionVector neighbourVector;  // in the stream's units
    int dx, dy;                     // expected displacement in whole samples
};

class ConcealPredictedTest : public testing::TestWithParam<PredictedCase> {};

TEST_P(ConcealPredictedTest, MovesTheReferenceByTheNeighboursVector) {
    const PredictedCase& c = GetParam();
    Frame reference, picture;
    reference.FillPattern(1);
    FillMoved(picture, reference, c.dx, c.dy);
    const uint8_t corner = picture.At(0, 0, 0);
    const uint8_t farCorner = picture.At(0, 47, 47);
    std::vector<MacroblockInfo> infos = Records(c.neighbourVector);
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockMissing;
    infos[4].mbType = 3;  // whatever the damaged parse left there
    ConcealPredicted(picture.Planes(), reference.Reference(), kMbWidth, kMbHeight, infos.data(), infos.data(), infos.data(), damage.data(),
                     c.vectorShift);
    EXPECT_TRUE(CentreIsMoved(picture, reference, c.dx, c.dy)) << c.what;
    EXPECT_EQ(damage[4], kMacroblockConcealed);
    // Later pictures predict from the vector the concealment used.
    EXPECT_EQ(infos[4].mbType, 0);
    EXPECT_EQ(infos[4].mv[0].x, c.neighbourVector.x);
    EXPECT_EQ(infos[4].mv[3].y, c.neighbourVector.y);
    // Nothing else was written.
    EXPECT_EQ(picture.At(0, 0, 0), corner);
    EXPECT_EQ(picture.At(0, 47, 47), farCorner);
}

INSTANTIATE_TEST_SUITE_P(Vectors, ConcealPredictedTest,
                         testing::Values(PredictedCase{"half-sample", 1, {4, -2}, 2, -1},
                                         PredictedCase{"quarter-sample", 2, {8, -4}, 2, -1},
                                         PredictedCase{"no motion", 1, {0, 0}, 0, 0}));

void SetVector(MacroblockInfo& info, MotionVector v) {
    for (MotionVector& m : info.mv) m = v;
}

struct ChoiceCase {
    const char* what;
    MotionVector surroundings;  // half samples: the motion of the intact picture
    MotionVector colocated;     // the lost macroblock's record
    MotionVector neighbours;    // the intact neighbours' records
    int dx, dy;                 // expected displacement in whole samples
};

class ConcealPredictedChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ConcealPredictedChoiceTest, TakesTheVectorTheSurroundingsFollow) {
    const ChoiceCase& c = GetParam();
    Frame reference, picture;
    reference.FillPattern(2);
    FillMoved(picture, reference, c.surroundings.x / 2, c.surroundings.y / 2);
    std::vector<MacroblockInfo> infos = Records(c.neighbours);
    SetVector(infos[4], c.colocated);
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockMissing;
    ConcealPredicted(picture.Planes(), reference.Reference(), kMbWidth, kMbHeight, infos.data(), infos.data(), infos.data(), damage.data(), 1);
    EXPECT_TRUE(CentreIsMoved(picture, reference, c.dx, c.dy)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, ConcealPredictedChoiceTest,
    testing::Values(ChoiceCase{"the neighbours' vector", {4, -2}, {0, 0}, {4, -2}, 2, -1},
                    ChoiceCase{"the co-located vector", {-6, 4}, {-6, 4}, {2, 2}, -3, 2},
                    ChoiceCase{"no motion", {0, 0}, {6, 6}, {4, 4}, 0, 0}));

TEST(ConcealPredicted, MedianOfTheUsableNeighboursOnly) {
    Frame reference, picture;
    reference.FillPattern(2);
    FillMoved(picture, reference, 3, 1);
    std::vector<MacroblockInfo> infos = Records({0, 0});
    std::vector<uint8_t> damage = AllDecoded();
    SetVector(infos[3], {4, 0});    // left
    SetVector(infos[1], {6, 2});    // above
    SetVector(infos[5], {8, 4});    // right
    SetVector(infos[7], {40, 40});  // below, lost too
    damage[4] = kMacroblockMissing;
    damage[7] = kMacroblockMissing;
    ConcealPredicted(picture.Planes(), reference.Reference(), kMbWidth, kMbHeight, infos.data(), infos.data(), infos.data(), damage.data(), 1);
    EXPECT_TRUE(CentreIsMoved(picture, reference, 3, 1));
    EXPECT_EQ(damage[7], kMacroblockConcealed);
}

// Two neighbours concealed by a guess (moved by the lost macroblock's own
// co-located vector) and two intact ones that show another motion: the
// intact ones decide.
TEST(ConcealPredicted, IntactNeighboursOutweighConcealedOnes) {
    Frame reference, picture;
    reference.FillPattern(11);
    FillMoved(picture, reference, 2, -1);
    for (int mb : {1, 3})
        for (int yy = 16 * (mb / 3); yy < 16 * (mb / 3) + 16; ++yy)
            for (int x = 16 * (mb % 3); x < 16 * (mb % 3) + 16; ++x) picture.At(0, x, yy) = reference.At(0, x - 3, yy + 1);
    std::vector<MacroblockInfo> infos = Records({4, -2});
    for (int mb : {1, 3, 4}) SetVector(infos[mb], {-6, 2});
    std::vector<uint8_t> damage = AllDecoded();
    damage[1] = damage[3] = kMacroblockConcealed;
    damage[4] = kMacroblockMissing;
    ConcealPredicted(picture.Planes(), reference.Reference(), kMbWidth, kMbHeight, infos.data(), infos.data(), infos.data(), damage.data(), 1);
    EXPECT_TRUE(CentreIsMoved(picture, reference, 2, -1));
}

TEST(ConcealPredicted, FollowsTheColocatedVectorsWhereNothingIntactIsNear) {
    Frame reference, picture;
    reference.FillPattern(7);
    // Concealed neighbours, moved by their own co-located vectors, cannot
    // vouch for another vector.
    std::vector<MacroblockInfo> infos = Records({-6, 2});
    SetVector(infos[4], {4, -2});
    std::vector<uint8_t> damage(kMbWidth * kMbHeight, kMacroblockMissing);
    ConcealPredicted(picture.Planes(), reference.Reference(), kMbWidth, kMbHeight, infos.data(), infos.data(), infos.data(), damage.data(), 1);
    EXPECT_TRUE(CentreIsMoved(picture, reference, 2, -1));
    for (uint8_t d : damage) EXPECT_EQ(d, kMacroblockConcealed);
}

struct SteadiedCase {
    const char* what;
    MotionVector around;  // the co-located vectors around the centre
    uint8_t aroundType;   // their macroblock type (3: intra)
    bool aroundSkipped;
    MotionVector own;  // the centre's co-located vector
    int dx, dy;        // expected displacement in whole samples
};

class ConcealPredictedSteadiedTest : public testing::TestWithParam<SteadiedCase> {};

// With the whole picture lost, the centre takes its co-located vector or,
// where that lies within a sample of it, the median of those around it.
TEST_P(ConcealPredictedSteadiedTest, TakesTheMedianOfTheColocatedVectorsNearItsOwn) {
    const SteadiedCase& c = GetParam();
    Frame reference, picture;
    reference.FillPattern(9);
    std::vector<MacroblockInfo> before = Records(c.around);
    for (MacroblockInfo& info : before) {
        info.mbType = c.aroundType;
        info.notCoded = c.aroundSkipped;
    }
    SetVector(before[4], c.own);
    before[4].mbType = 0;
    before[4].notCoded = 0;
    std::vector<MacroblockInfo> infos = Records({0, 0});
    std::vector<uint8_t> damage(kMbWidth * kMbHeight, kMacroblockMissing);
    ConcealPredicted(picture.Planes(), reference.Reference(), kMbWidth, kMbHeight, infos.data(), before.data(),
                     before.data(), damage.data(), 1);
    EXPECT_TRUE(CentreIsMoved(picture, reference, c.dx, c.dy)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Steadied, ConcealPredictedSteadiedTest,
    testing::Values(SteadiedCase{"a sample from the neighbours' motion", {4, -2}, 0, false, {6, -2}, 2, -1},
                    SteadiedCase{"more than a sample from it", {4, -2}, 0, false, {8, -2}, 4, -1},
                    SteadiedCase{"skipped neighbours as no motion", {0, 0}, 0, true, {2, 0}, 0, 0},
                    SteadiedCase{"intra neighbours left out", {4, -2}, 3, false, {6, -2}, 3, -1}));

// After an I-VOP the records hold no motion: the co-located vectors come
// from the records the last predicted VOP left.
TEST(ConcealPredicted, TakesTheColocatedVectorsFromTheRecordsGiven) {
    Frame reference, picture;
    reference.FillPattern(8);
    std::vector<MacroblockInfo> infos = Records({0, 0});
    const std::vector<MacroblockInfo> before = Records({-4, 2});
    std::vector<uint8_t> damage(kMbWidth * kMbHeight, kMacroblockMissing);
    ConcealPredicted(picture.Planes(), reference.Reference(), kMbWidth, kMbHeight, infos.data(), before.data(),
                     before.data(), damage.data(), 1);
    EXPECT_TRUE(CentreIsMoved(picture, reference, -2, 1));
    EXPECT_EQ(infos[4].mv[0].x, -4);
}

struct ProjectionCase {
    const char* what;
    MotionVector colocated;  // the centre's record; (0, 0) with notCoded: skipped
    bool skipped;
    bool intactAround;  // the picture around the centre decoded, holding still
    int dx, dy;         // expected displacement in whole samples
};

class ConcealPredictedProjectionTest : public testing::TestWithParam<ProjectionCase> {};

// In the picture before, the macroblock left of the centre moved 16 samples
// right (it came from 16 samples left): carried on, it covers the centre.
TEST_P(ConcealPredictedProjectionTest, CarriesAMovingMacroblockOnto) {
    const ProjectionCase& c = GetParam();
    Frame reference, picture;
    reference.FillPattern(12);
    FillMoved(picture, reference, 0, 0);
    std::vector<MacroblockInfo> previous = Records({0, 0});
    SetVector(previous[3], {-32, 0});
    SetVector(previous[4], c.colocated);
    previous[4].notCoded = c.skipped;
    std::vector<MacroblockInfo> infos = previous;
    std::vector<uint8_t> damage(kMbWidth * kMbHeight, kMacroblockMissing);
    if (c.intactAround) {
        damage = AllDecoded();
        damage[4] = kMacroblockMissing;
    }
    ConcealPredicted(picture.Planes(), reference.Reference(), kMbWidth, kMbHeight, infos.data(), infos.data(),
                     previous.data(), damage.data(), 1);
    EXPECT_TRUE(CentreIsMoved(picture, reference, c.dx, c.dy)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Projection, ConcealPredictedProjectionTest,
    testing::Values(ProjectionCase{"onto a skipped macroblock", {0, 0}, true, false, -16, 0},
                    ProjectionCase{"onto one moved half a sample", {1, 0}, false, false, -16, 0},
                    ProjectionCase{"not onto one that moved itself", {4, -2}, false, false, 2, -1},
                    ProjectionCase{"not against intact surroundings", {0, 0}, true, true, 0, 0}));

// Above and left the picture moved 4 samples right, below and right 4
// samples left; the reference repeats every 16 samples across, so that both
// vectors match the lost macroblock's surroundings equally well. Neither is
// sure: the macroblock is the mean of both predictions.
TEST(ConcealPredicted, AveragesTwoVectorsThatMatchAlike) {
    Frame reference, picture;
    for (int plane = 0; plane < 3; ++plane) {
        const int border = plane == 0 ? 16 : 8;
        const int extent = (plane == 0 ? 16 : 8) * kMbWidth;
        for (int y = -border; y < extent + border; ++y)
            for (int x = -border; x < extent + border; ++x)
                reference.At(plane, x, y) = static_cast<uint8_t>(40 + 12 * std::abs((((x % 16) + 16) % 16) - 8));
    }
    for (int mb = 0; mb < kMbWidth * kMbHeight; ++mb) {
        const int dx = mb < 4 ? -4 : 4;
        for (int y = 16 * (mb / 3); y < 16 * (mb / 3) + 16; ++y)
            for (int x = 16 * (mb % 3); x < 16 * (mb % 3) + 16; ++x) picture.At(0, x, y) = reference.At(0, x + dx, y);
    }
    std::vector<MacroblockInfo> infos = Records({-8, 0});
    for (int mb : {5, 6, 7, 8}) SetVector(infos[mb], {8, 0});
    infos[4] = MacroblockInfo{};
    infos[4].mbType = 3;  // the co-located macroblock was intra: no motion to go on with
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockMissing;
    ConcealPredicted(picture.Planes(), reference.Reference(), kMbWidth, kMbHeight, infos.data(), infos.data(),
                     infos.data(), damage.data(), 1);
    for (int y = 16; y < 32; ++y) {
        for (int x = 16; x < 32; ++x) {
            const int expected = (reference.At(0, x - 4, y) + reference.At(0, x + 4, y) + 1) >> 1;
            ASSERT_EQ(picture.At(0, x, y), expected) << x << "," << y;
        }
    }
}

TEST(ConcealPredicted, KeepsFarVectorsInsideTheReferenceBorders) {
    Frame reference, picture;
    reference.FillPattern(3);
    std::vector<MacroblockInfo> infos = Records({2000, -2000});
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockMissing;
    ConcealPredicted(picture.Planes(), reference.Reference(), kMbWidth, kMbHeight, infos.data(), infos.data(), infos.data(), damage.data(), 1);
    // The whole macroblock in the border at most: right edge 48 + 16.
    EXPECT_TRUE(CentreIsMoved(picture, reference, 32, -32));
}

// Where the picture's content comes in through its edge, the encoder's
// vectors reach the whole macroblock into the reference's border; a lost
// macroblock on that edge takes the same motion.
struct EdgeCase {
    const char* what;
    int lost;    // macroblock index
    int dx, dy;  // the picture's motion, whole samples
};

class ConcealPredictedEdgeTest : public testing::TestWithParam<EdgeCase> {};

TEST_P(ConcealPredictedEdgeTest, FollowsMotionAcrossThePictureEdge) {
    const EdgeCase& c = GetParam();
    Frame reference, picture;
    reference.FillPattern(5);
    FillMoved(picture, reference, c.dx, c.dy);
    std::vector<MacroblockInfo> infos = Records({static_cast<int16_t>(2 * c.dx), static_cast<int16_t>(2 * c.dy)});
    SetVector(infos[c.lost], {0, 0});
    infos[c.lost].notCoded = 1;
    std::vector<uint8_t> damage = AllDecoded();
    damage[c.lost] = kMacroblockMissing;
    ConcealPredicted(picture.Planes(), reference.Reference(), kMbWidth, kMbHeight, infos.data(), infos.data(),
                     infos.data(), damage.data(), 1);
    const int top = 16 * (c.lost / kMbWidth);
    const int left = 16 * (c.lost % kMbWidth);
    for (int yy = top; yy < top + 16; ++yy)
        for (int x = left; x < left + 16; ++x)
            ASSERT_EQ(picture.At(0, x, yy), reference.At(0, x + c.dx, yy + c.dy)) << c.what << " " << x << "," << yy;
}

INSTANTIATE_TEST_SUITE_P(Edges, ConcealPredictedEdgeTest,
                         testing::Values(EdgeCase{"down from above the top row", 1, 0, -16},
                                         EdgeCase{"in from the right", 5, 16, 3},
                                         EdgeCase{"up from below the bottom row", 7, -2, 16},
                                         EdgeCase{"from the left, a half macroblock", 3, -8, 0}));

TEST(ConcealBidirectional, AveragesBothReferencesAlongTheScaledColocatedVector) {
    Frame forward, backward, picture;
    forward.FillPattern(4);
    backward.FillPattern(90);
    std::vector<MacroblockInfo> colocated = Records({8, 4});
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockMissing;
    ConcealBidirectional(picture.Planes(), forward.Reference(), backward.Reference(), kMbWidth, kMbHeight,
                         colocated.data(), nullptr, damage.data(), 1, 1, 2);
    // Forward (4, 2) half samples = (2, 1); backward (-4, -2) = (-2, -1).
    for (int yy = 16; yy < 32; ++yy) {
        for (int x = 16; x < 32; ++x) {
            const int expected = (forward.At(0, x + 2, yy + 1) + backward.At(0, x - 2, yy - 1) + 1) >> 1;
            ASSERT_EQ(picture.At(0, x, yy), expected) << x << "," << yy;
        }
    }
    EXPECT_EQ(damage[4], kMacroblockConcealed);
}

TEST(ConcealBidirectional, IntraColocatedMacroblockGivesNoMotion) {
    Frame forward, backward, picture;
    forward.FillPattern(5);
    backward.FillPattern(5);
    std::vector<MacroblockInfo> colocated = Records({8, 4});
    colocated[4].mbType = 3;
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockMissing;
    ConcealBidirectional(picture.Planes(), forward.Reference(), backward.Reference(), kMbWidth, kMbHeight,
                         colocated.data(), nullptr, damage.data(), 1, 1, 2);
    EXPECT_TRUE(CentreIsMoved(picture, forward, 0, 0));
}

// The picture's luminance is the average of both references, moved by
// (fx, fy) and (bx, by) whole samples.
void FillAveraged(Frame& picture, Frame& forward, Frame& backward, int fx, int fy, int bx, int by) {
    for (int yy = 0; yy < 16 * kMbHeight; ++yy)
        for (int x = 0; x < 16 * kMbWidth; ++x)
            picture.At(0, x, yy) =
                static_cast<uint8_t>((forward.At(0, x + fx, yy + fy) + backward.At(0, x + bx, yy + by) + 1) >> 1);
}

bool CentreIsAveraged(Frame& picture, Frame& forward, Frame& backward, int fx, int fy, int bx, int by) {
    for (int yy = 16; yy < 32; ++yy)
        for (int x = 16; x < 32; ++x)
            if (picture.At(0, x, yy) !=
                ((forward.At(0, x + fx, yy + fy) + backward.At(0, x + bx, yy + by) + 1) >> 1))
                return false;
    return true;
}

enum class Moved { kForward, kBackward, kDirect };

struct BidirectionalChoiceCase {
    const char* what;
    Moved surroundings;               // how the intact picture was predicted
    BidirectionalMotion neighbours;   // the neighbours' motion, stream units
    int vectorShift;
    int intactSides;                  // 4, or 1: only the left neighbour decoded
    Moved expected;
};

class ConcealBidirectionalChoiceTest : public testing::TestWithParam<BidirectionalChoiceCase> {};

// The co-located vector (8, 4) gives direct mode (2, 1) whole samples forward
// and (-2, -1) backward (TRB 1, TRD 2); the neighbours show forward motion
// (2, -1) or backward motion (-1, 2) whole samples.
TEST_P(ConcealBidirectionalChoiceTest, TakesTheMotionTheSurroundingsFollow) {
    const BidirectionalChoiceCase& c = GetParam();
    Frame forward, backward, picture;
    forward.FillPattern(4);
    backward.FillPattern(90);
    switch (c.surroundings) {
        case Moved::kForward: FillMoved(picture, forward, 2, -1); break;
        case Moved::kBackward: FillMoved(picture, backward, -1, 2); break;
        case Moved::kDirect: FillAveraged(picture, forward, backward, 2, 1, -2, -1); break;
    }
    const int scale = c.vectorShift == 2 ? 2 : 1;
    std::vector<MacroblockInfo> colocated = Records({static_cast<int16_t>(8 * scale), static_cast<int16_t>(4 * scale)});
    std::vector<BidirectionalMotion> motion(kMbWidth * kMbHeight, c.neighbours);
    std::vector<uint8_t> damage = AllDecoded();
    if (c.intactSides == 1) {
        damage = std::vector<uint8_t>(kMbWidth * kMbHeight, kMacroblockConcealed);
        damage[3] = kMacroblockDecoded;
    }
    damage[4] = kMacroblockMissing;
    ConcealBidirectional(picture.Planes(), forward.Reference(), backward.Reference(), kMbWidth, kMbHeight,
                         colocated.data(), motion.data(), damage.data(), c.vectorShift, 1, 2);
    switch (c.expected) {
        case Moved::kForward: EXPECT_TRUE(CentreIsMoved(picture, forward, 2, -1)) << c.what; break;
        case Moved::kBackward: EXPECT_TRUE(CentreIsMoved(picture, backward, -1, 2)) << c.what; break;
        case Moved::kDirect: EXPECT_TRUE(CentreIsAveraged(picture, forward, backward, 2, 1, -2, -1)) << c.what; break;
    }
    EXPECT_EQ(damage[4], kMacroblockConcealed);
    // Lost macroblocks after it take the motion it was given, in the stream's
    // units.
    const BidirectionalMotion& m = motion[4];
    if (c.expected == Moved::kDirect) {
        EXPECT_EQ(m.directions, kPredictForward | kPredictBackward) << c.what;
        EXPECT_EQ(m.forward.x, 4 * scale) << c.what;
        EXPECT_EQ(m.backward.y, -2 * scale) << c.what;
    } else {
        EXPECT_EQ(m.directions, c.neighbours.directions) << c.what;
        EXPECT_EQ(m.forward.x, c.neighbours.forward.x) << c.what;
        EXPECT_EQ(m.backward.y, c.neighbours.backward.y) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, ConcealBidirectionalChoiceTest,
    testing::Values(
        BidirectionalChoiceCase{"the neighbours' forward motion", Moved::kForward, {{4, -2}, {0, 0}, kPredictForward},
                                1, 4, Moved::kForward},
        BidirectionalChoiceCase{"the neighbours' backward motion", Moved::kBackward,
                                {{0, 0}, {-2, 4}, kPredictBackward}, 1, 4, Moved::kBackward},
        BidirectionalChoiceCase{"quarter-sample motion", Moved::kForward, {{8, -4}, {0, 0}, kPredictForward}, 2, 4,
                                Moved::kForward},
        BidirectionalChoiceCase{"direct mode, which the surroundings follow", Moved::kDirect,
                                {{4, -2}, {0, 0}, kPredictForward}, 1, 4, Moved::kDirect},
        BidirectionalChoiceCase{"direct mode, one intact side cannot outvote it", Moved::kForward,
                                {{4, -2}, {0, 0}, kPredictForward}, 1, 1, Moved::kDirect}));

TEST(ConcealBidirectional, SkippedColocatedMacroblockCopiesTheForwardReference) {
    Frame forward, backward, picture;
    forward.FillPattern(6);
    backward.FillPattern(60);
    std::vector<MacroblockInfo> colocated = Records({8, 4});
    colocated[4].notCoded = 1;
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockMissing;
    ConcealBidirectional(picture.Planes(), forward.Reference(), backward.Reference(), kMbWidth, kMbHeight,
                         colocated.data(), nullptr, damage.data(), 1, 1, 2);
    EXPECT_TRUE(CentreIsMoved(picture, forward, 0, 0));
    EXPECT_EQ(picture.At(2, 15, 15), forward.At(2, 15, 15));
    EXPECT_EQ(damage[4], kMacroblockConcealed);
}

class ConcealIntraTest : public testing::TestWithParam<std::pair<int, int>> {};

// The previous anchor moved as the surroundings moved: found by the search.
TEST_P(ConcealIntraTest, TakesThePreviousAnchorWhereTheSurroundingsCameFrom) {
    const auto [dx, dy] = GetParam();
    Frame reference, picture;
    reference.FillPattern(6);
    FillMoved(picture, reference, dx, dy);
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockMissing;
    const ReferencePlanes previous = reference.Reference();
    ConcealIntra(picture.Planes(), &previous, kMbWidth, kMbHeight, damage.data(), nullptr, 1);
    EXPECT_TRUE(CentreIsMoved(picture, reference, dx, dy));
    if (dx == 0 && dy == 0) {
        EXPECT_EQ(picture.At(1, 8, 8), reference.At(1, 8, 8));
    }
    EXPECT_EQ(damage[4], kMacroblockConcealed);
}

INSTANTIATE_TEST_SUITE_P(Motion, ConcealIntraTest,
                         testing::Values(std::pair{0, 0}, std::pair{3, -2}, std::pair{-4, 4}));

// Motion beyond the search around no motion: found around the vector the
// last predicted VOP moved the co-located macroblock by.
TEST(ConcealIntra, SearchesAroundTheMotionOfTheLastPredictedVop) {
    Frame reference, picture;
    reference.FillPattern(12);
    FillMoved(picture, reference, 6, -5);
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockMissing;
    const std::vector<MacroblockInfo> motion = Records({11, -10});
    const ReferencePlanes previous = reference.Reference();
    ConcealIntra(picture.Planes(), &previous, kMbWidth, kMbHeight, damage.data(), motion.data(), 1);
    EXPECT_TRUE(CentreIsMoved(picture, reference, 6, -5));
}

struct IntraProjectionCase {
    const char* what;
    MotionVector colocated;  // the centre's record in the last predicted VOP
    bool skipped;
    uint8_t around;         // the damage mark of the centre's neighbours
    int objectRows;         // macroblock rows the object moved 16 samples right over
    int bottomSlope;        // of the reference's bottom row, across: how far the object's motion misses there
    bool carried;           // expected: the centre moved with the object
};

class ConcealIntraProjectionTest : public testing::TestWithParam<IntraProjectionCase> {};

// The last predicted VOP moved the macroblock left of the centre 16 samples
// right, onto the centre; the object went on moving so, over the rows it
// covers, while the rest of the picture stands still. The reference is a
// gentle slope, so that the object's motion departs from it as a picture's
// does, not as a cut's; steeper in the bottom row, the object's motion
// matches the centre's surroundings only a little better than no motion.
TEST_P(ConcealIntraProjectionTest, CarriesAnObjectTheLastPredictedVopMovedOnto) {
    const IntraProjectionCase& c = GetParam();
    Frame reference, picture;
    for (int yy = -16; yy < 16 * kMbHeight + 16; ++yy)
        for (int x = -16; x < 16 * kMbWidth + 16; ++x)
            reference.At(0, x, yy) = static_cast<uint8_t>(40 + (yy < 32 ? 1 : c.bottomSlope) * x + yy / 2);
    FillMoved(picture, reference, 0, 0);
    for (int yy = 0; yy < 16 * c.objectRows; ++yy)
        for (int x = 0; x < 16 * kMbWidth; ++x) picture.At(0, x, yy) = reference.At(0, x - 16, yy);
    std::vector<MacroblockInfo> motion = Records({0, 0});
    for (MacroblockInfo& info : motion) info.notCoded = 1;
    SetVector(motion[3], {-32, 0});
    motion[3].notCoded = 0;
    SetVector(motion[4], c.colocated);
    motion[4].notCoded = c.skipped;
    std::vector<uint8_t> damage(kMbWidth * kMbHeight, c.around);
    damage[4] = kMacroblockMissing;
    const ReferencePlanes previous = reference.Reference();
    ConcealIntra(picture.Planes(), &previous, kMbWidth, kMbHeight, damage.data(), motion.data(), 1);
    EXPECT_EQ(CentreIsMoved(picture, reference, -16, 0), c.carried) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Projection, ConcealIntraProjectionTest,
    testing::Values(
        IntraProjectionCase{"onto a skipped macroblock", {0, 0}, true, kMacroblockDecoded, 2, 1, true},
        IntraProjectionCase{"onto one moved half a sample", {1, 0}, false, kMacroblockDecoded, 2, 1, true},
        IntraProjectionCase{"not onto one that moved itself", {4, -2}, false, kMacroblockDecoded, 2, 1, false},
        IntraProjectionCase{"not where no intact side checks it", {0, 0}, true, kMacroblockConcealed, 2, 1, false},
        IntraProjectionCase{"not where it matches a little better", {0, 0}, true, kMacroblockDecoded, 2, 2, false},
        IntraProjectionCase{"not where it matches no better", {0, 0}, true, kMacroblockDecoded, 0, 1, false}));

// An I-VOP after a cut: the previous anchor (a checkerboard) shows another
// scene than the picture (a gradient) both where the picture was decoded and
// around the lost macroblock, which is interpolated from its neighbours
// instead of copied from the anchor.
TEST(ConcealIntra, InterpolatesAfterASceneCut) {
    Frame reference, picture;
    for (int plane = 0; plane < 3; ++plane) {
        const int extent = (plane == 0 ? 16 : 8) * kMbWidth;
        for (int yy = 0; yy < extent; ++yy)
            for (int x = 0; x < extent; ++x) {
                reference.At(plane, x, yy) = static_cast<uint8_t>((x / 8 + yy / 8) % 2 ? 230 : 20);
                picture.At(plane, x, yy) = static_cast<uint8_t>(plane == 0 ? 40 + x : 128);
            }
    }
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockMissing;
    const ReferencePlanes previous = reference.Reference();
    ConcealIntra(picture.Planes(), &previous, kMbWidth, kMbHeight, damage.data(), nullptr, 1);
    for (int yy = 16; yy < 32; ++yy)
        for (int x = 16; x < 32; ++x) ASSERT_NEAR(picture.At(0, x, yy), 40 + x, 4) << x << "," << yy;
    EXPECT_EQ(picture.At(1, 12, 12), 128);
    EXPECT_EQ(damage[4], kMacroblockConcealed);
}

// Cells of 2x2 samples, black or white, an eighth of which the picture
// turns over (cells that live and die): the lost macroblock's two-sample
// surroundings match the anchor somewhere else by chance better than where
// they stand, and so do those of its decoded neighbours, whose own samples
// show that no motion rebuilds them best. The lost one takes no motion.
TEST(ConcealIntra, TakesNoMotionWhereTheSearchWouldHaveMissedTheDecodedNeighbours) {
    Frame reference, picture;
    uint32_t state = 8;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    for (int plane = 0; plane < 3; ++plane) {
        const int border = plane == 0 ? 16 : 8;
        const int extent = (plane == 0 ? 16 : 8) * kMbWidth;
        for (int y = -border; y < extent + border; y += 2) {
            for (int x = -border; x < extent + border; x += 2) {
                const uint8_t was = next() % 6 == 0 ? 235 : 16;
                const uint8_t is = next() % 8 == 0 ? static_cast<uint8_t>(251 - was) : was;
                for (int k = 0; k < 4; ++k) {
                    reference.At(plane, x + k % 2, y + k / 2) = was;
                    picture.At(plane, x + k % 2, y + k / 2) = is;
                }
            }
        }
    }
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockMissing;
    const ReferencePlanes previous = reference.Reference();
    ConcealIntra(picture.Planes(), &previous, kMbWidth, kMbHeight, damage.data(), nullptr, 1);
    EXPECT_TRUE(CentreIsMoved(picture, reference, 0, 0));
}

// A zoom out from the picture's top left corner: each sample moves by 6% of
// its distance from there, macroblocks further on by more. The fourth row
// of macroblocks is lost. The border bands above and below
// each lost one moved by less and by more than it did, and the search that
// matches them is drawn to the smaller motion; the mean of the decoded
// neighbours' own motion is that of the lost macroblock, and on the decoded
// macroblocks beside the lost row that guess rebuilds best.
TEST(ConcealIntra, TakesTheNeighboursMotionWherePicturesZoom) {
    constexpr int kWidth = 6;
    constexpr int kHeight = 5;
    FrameOf<kWidth, kHeight> reference, picture;
    auto pattern = [](double x, double y) {
        return 128 + 50 * std::sin(0.25 * x + 0.1 * y) + 40 * std::cos(0.2 * y - 0.08 * x);
    };
    constexpr double kZoom = 0.06;
    for (int plane = 0; plane < 3; ++plane) {
        const int border = plane == 0 ? 16 : 8;
        const int size = plane == 0 ? 16 : 8;
        for (int y = -border; y < size * kHeight + border; ++y) {
            for (int x = -border; x < size * kWidth + border; ++x) {
                const bool luma = plane == 0;
                reference.At(plane, x, y) = static_cast<uint8_t>(luma ? std::lround(pattern(x, y)) : 128);
                picture.At(plane, x, y) = static_cast<uint8_t>(
                    luma ? std::lround(pattern(x - kZoom * x, y - kZoom * y)) : 128);
            }
        }
    }
    FrameOf<kWidth, kHeight> truth = picture;
    std::vector<uint8_t> damage(kWidth * kHeight, kMacroblockDecoded);
    constexpr int kLostRow = 3;
    for (int index = kLostRow * kWidth; index < (kLostRow + 1) * kWidth; ++index) damage[index] = kMacroblockMissing;
    const ReferencePlanes previous = reference.Reference();
    ConcealIntra(picture.Planes(), &previous, kWidth, kHeight, damage.data(), nullptr, 1);
    // The search that matches the surroundings departs by 5.4 levels a
    // sample, the neighbours' motion by 3.8.
    int error = 0;
    for (int y = 16 * kLostRow; y < 16 * kLostRow + 16; ++y)
        for (int x = 0; x < 16 * kWidth; ++x) error += std::abs(picture.At(0, x, y) - truth.At(0, x, y));
    EXPECT_LT(error, 16 * 16 * kWidth * 9 / 2);
}

// The band around a macroblock moved far past the picture reads the
// reference as if its border went on, repeating its outermost samples; the
// cost is the same however the band straddles the border.
TEST(OuterBoundaryCost, ReadsPastTheBorderAsItsEdgeRepeated) {
    Frame reference, picture;
    reference.FillPattern(4);
    picture.FillPattern(9);
    auto at = [&](int x, int y) {
        return static_cast<int>(reference.At(0, std::clamp(x, -16, 16 * kMbWidth + 15),
                                              std::clamp(y, -16, 16 * kMbHeight + 15)));
    };
    const Sides sides{{true, true, false, true}};  // above, below, right
    constexpr int kRow = 1;
    constexpr int kColumn = 0;
    // Inside the border, just past it by the band, a sample past it, far past it.
    const MotionVector vectors[] = {{3, -5}, {4, -61}, {-33, -31}, {-40, 62}};
    for (const MotionVector v : vectors) {
        const int x0 = 16 * kColumn + (v.x >> 1);
        const int y0 = 16 * kRow + (v.y >> 1);
        const int fx = v.x & 1;
        const int fy = v.y & 1;
        auto departure = [&](int x, int y) {
            const int moved = (at(x0 + x, y0 + y) + at(x0 + x + fx, y0 + y) + at(x0 + x, y0 + y + fy) +
                               at(x0 + x + fx, y0 + y + fy) + 2) >> 2;
            return std::abs(picture.At(0, 16 * kColumn + x, 16 * kRow + y) - moved);
        };
        int expected = 0;
        for (int d = 1; d <= kMatchBand; ++d) {
            for (int k = 0; k < 16; ++k) {
                expected += departure(k, -d) + departure(k, 15 + d) + departure(15 + d, k);
            }
        }
        EXPECT_EQ(OuterBoundaryCost(picture.Planes(), reference.Reference(), kRow, kColumn, v, sides, kMatchBand),
                  expected)
            << v.x << "," << v.y;
    }
}

// Stripes 4 samples apart, the picture the reference moved 1 sample: the
// surroundings match as well 3 samples the other way, and at any height.
// The search takes the nearest of the matches (a macroblock holding parts
// that move apart matches along more than one vector, the far ones moving
// its inner edges), not the first it meets.
TEST(SearchByMatch, OfEqualMatchesTakesTheNearest) {
    Frame reference, picture;
    for (int plane = 0; plane < 3; ++plane) {
        const int border = plane == 0 ? 16 : 8;
        const int extent = (plane == 0 ? 16 : 8) * kMbWidth;
        for (int y = -border; y < extent + border; ++y) {
            for (int x = -border; x < extent + border; ++x) {
                reference.At(plane, x, y) = static_cast<uint8_t>(60 * (((x % 4) + 4) % 4));
                picture.At(plane, x, y) = static_cast<uint8_t>(60 * ((((x + 1) % 4) + 4) % 4));
            }
        }
    }
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockMissing;
    const Sides sides = UsableSides(damage.data(), 1, 1, kMbWidth, kMbHeight);
    const int still = OuterBoundaryCost(picture.Planes(), reference.Reference(), 1, 1, MotionVector{}, sides, kMatchBand);
    ASSERT_GT(still, 0);
    const MotionVector v = SearchByMatch(picture.Planes(), reference.Reference(), 1, 1, kMbWidth, kMbHeight,
                                         MotionVector{}, still, sides, 4);
    EXPECT_EQ(v.x, 2);
    EXPECT_EQ(v.y, 0);
}

enum class DcCase { kMatching, kWrong, kSceneChanged };

// A macroblock rebuilt from its DC alone: where the previous anchor, moved
// as the surroundings moved, has blocks of about those means, its detail
// replaces the flat blocks; where the flat blocks break with the
// surroundings much more than the anchor does, the DCs were wrong and the
// anchor replaces them too; where the anchor fits the surroundings no
// better (the scene changed), the DC stays.
class ConcealIntraDcTest : public testing::TestWithParam<DcCase> {};

TEST_P(ConcealIntraDcTest, TakesTheAnchorUnlessTheDcFitsBetter) {
    const DcCase c = GetParam();
    Frame reference, picture;
    // Smooth, as pictures are, so that edges carry on across blocks, and
    // steep enough for the search to tell a one-sample move.
    for (int plane = 0; plane < 3; ++plane) {
        const int border = plane == 0 ? 16 : 8;
        const int extent = (plane == 0 ? 16 : 8) * kMbWidth;
        for (int y = -border; y < extent + border; ++y)
            for (int x = -border; x < extent + border; ++x)
                reference.At(plane, x, y) = static_cast<uint8_t>(20 + 2 * x + 3 * y + x * y / 32);
    }
    FillMoved(picture, reference, 2, -2);
    for (int plane = 0; plane < 3; ++plane) {
        const int size = plane == 0 ? 16 : 8;
        const int shift = plane == 0 ? 1 : 2;  // whole samples of the half-sample vector (4, -4)
        if (c == DcCase::kSceneChanged) {
            // Another gradient, the centre's flat blocks at its means.
            for (int y = 0; y < 3 * size; ++y)
                for (int x = 0; x < 3 * size; ++x) picture.At(plane, x, y) = static_cast<uint8_t>(200 - x);
            for (int by = 0; by < size; by += 8)
                for (int bx = 0; bx < size; bx += 8)
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x)
                            picture.At(plane, size + bx + x, size + by + y) = static_cast<uint8_t>(200 - size - bx - 4);
            continue;
        }
        for (int by = 0; by < size; by += 8) {
            for (int bx = 0; bx < size; bx += 8) {
                int sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += reference.At(plane, size + bx + x + (4 >> shift), size + by + y - (4 >> shift));
                const int mean = c == DcCase::kMatching ? (sum + 32) / 64 : ((sum + 32) / 64 + 128) % 256;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) picture.At(plane, size + bx + x, size + by + y) = static_cast<uint8_t>(mean);
            }
        }
    }
    const uint8_t flat = picture.At(0, 16, 16);
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockTextureLost;
    const ReferencePlanes previous = reference.Reference();
    ConcealIntra(picture.Planes(), &previous, kMbWidth, kMbHeight, damage.data(), nullptr, 1);
    if (c == DcCase::kSceneChanged) {
        EXPECT_EQ(picture.At(0, 16, 16), flat);
        EXPECT_EQ(picture.At(0, 23, 23), flat);
        EXPECT_EQ(picture.At(0, 24, 24), flat - 8);
    } else {
        EXPECT_TRUE(CentreIsMoved(picture, reference, 2, -2));
    }
    EXPECT_EQ(damage[4], kMacroblockTextureLost);
}

INSTANTIATE_TEST_SUITE_P(Dc, ConcealIntraDcTest,
                         testing::Values(DcCase::kMatching, DcCase::kWrong, DcCase::kSceneChanged));

// A macroblock decoded from texture read back after damage: its blocks off
// by a DC predicted from a lost neighbour, it breaks with the surroundings
// and the moved anchor replaces it; right (the scene changed, the anchor
// fits nothing), it stays.
TEST(ConcealIntra, ReadBackMacroblocksThatBreakWithTheSurroundingsTakeTheAnchor) {
    for (const bool wrong : {true, false}) {
        Frame reference, picture;
        for (int plane = 0; plane < 3; ++plane) {
            const int border = plane == 0 ? 16 : 8;
            const int extent = (plane == 0 ? 16 : 8) * kMbWidth;
            for (int y = -border; y < extent + border; ++y)
                for (int x = -border; x < extent + border; ++x)
                    reference.At(plane, x, y) = static_cast<uint8_t>(20 + 2 * x + 3 * y + x * y / 32);
        }
        if (wrong) {
            FillMoved(picture, reference, 2, -2);
            for (int y = 16; y < 32; ++y)
                for (int x = 16; x < 32; ++x) picture.At(0, x, y) = static_cast<uint8_t>(picture.At(0, x, y) + 30);
        } else {
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 48; ++x) picture.At(0, x, y) = static_cast<uint8_t>(200 - x);
        }
        const uint8_t before = picture.At(0, 20, 20);
        std::vector<uint8_t> damage = AllDecoded();
        damage[4] = kMacroblockReadBack;
        const ReferencePlanes previous = reference.Reference();
        ConcealIntra(picture.Planes(), &previous, kMbWidth, kMbHeight, damage.data(), nullptr, 1);
        if (wrong) {
            EXPECT_TRUE(CentreIsMoved(picture, reference, 2, -2));
            EXPECT_EQ(damage[4], kMacroblockReadBackReplaced);
        } else {
            EXPECT_EQ(picture.At(0, 20, 20), before);
            EXPECT_EQ(damage[4], kMacroblockReadBack);
        }
    }
}

struct StillReadBackCase {
    const char* what;
    int centreChange;     // added inside the read-back centre (its edges keep the anchor's)
    int neighbourChange;  // added inside the decoded macroblock to its left
    bool replaced;
};

class ConcealIntraStillReadBackTest : public testing::TestWithParam<StillReadBackCase> {};

// A still picture (the anchor again) whose read-back centre departs inside
// while its edges join the surroundings as the anchor's do: only its
// departure from the still anchor, amid neighbours that hold to it, tells
// it was misread.
TEST_P(ConcealIntraStillReadBackTest, TakesTheAnchorWhereOneDepartsAloneFromAStillPicture) {
    const StillReadBackCase& c = GetParam();
    Frame reference, picture;
    reference.FillPattern(9);
    picture.FillPattern(9);
    auto raise = [](uint8_t& sample, int change) { sample = static_cast<uint8_t>(std::min(255, sample + change)); };
    for (int y = 2; y < 14; ++y) {
        for (int x = 2; x < 14; ++x) {
            raise(picture.At(0, 16 + x, 16 + y), c.centreChange);
            raise(picture.At(0, x, 16 + y), c.neighbourChange);
        }
    }
    std::vector<uint8_t> damage = AllDecoded();
    damage[4] = kMacroblockReadBack;
    const ReferencePlanes previous = reference.Reference();
    ConcealIntra(picture.Planes(), &previous, kMbWidth, kMbHeight, damage.data(), nullptr, 1);
    EXPECT_EQ(CentreIsMoved(picture, reference, 0, 0), c.replaced) << c.what;
    EXPECT_EQ(damage[4], c.replaced ? kMacroblockReadBackReplaced : kMacroblockReadBack) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    StillPicture, ConcealIntraStillReadBackTest,
    testing::Values(StillReadBackCase{"departs alone", 40, 0, true},
                    StillReadBackCase{"departs by two levels a sample at most", 3, 0, false},
                    StillReadBackCase{"a neighbour departs too", 40, 3, false}));

struct MisreadDcCase {
    const char* name;
    int decoded;     // the decoded first row's luminance (the anchor's is 100)
    int matching;    // of the six macroblocks that lost their texture, how many have the anchor's DCs
    bool anchored;   // whether those with other DCs take the anchor
};

class ConcealIntraMisreadDcTest : public testing::TestWithParam<MisreadDcCase> {};

// A flat picture whose last two rows of macroblocks lost their texture and
// kept DCs of 110 (each as flat as its neighbours: no break to tell). Where
// the decoded row stands still and more than three quarters of those DCs
// depart from the anchor, they were misread, and the anchor replaces them;
// where the picture moves, or only some depart, they stay.
TEST_P(ConcealIntraMisreadDcTest, TakesTheAnchorWhereMostDcsDepartFromAStillPicture) {
    const MisreadDcCase& c = GetParam();
    Frame reference, picture;
    std::fill(reference.y.begin(), reference.y.end(), 100);
    std::fill(reference.u.begin(), reference.u.end(), 128);
    std::fill(reference.v.begin(), reference.v.end(), 128);
    picture = reference;
    std::vector<uint8_t> damage = AllDecoded();
    for (int x = 0; x < 16 * kMbWidth; ++x)
        for (int y = 0; y < 16; ++y) picture.At(0, x, y) = static_cast<uint8_t>(c.decoded);
    for (int index = kMbWidth; index < 3 * kMbWidth; ++index) {
        damage[index] = kMacroblockTextureLost;
        if (index - kMbWidth < c.matching) continue;
        for (int y = 16 * (index / kMbWidth); y < 16 * (index / kMbWidth) + 16; ++y)
            for (int x = 16 * (index % kMbWidth); x < 16 * (index % kMbWidth) + 16; ++x) picture.At(0, x, y) = 110;
    }
    const ReferencePlanes previous = reference.Reference();
    ConcealIntra(picture.Planes(), &previous, kMbWidth, kMbHeight, damage.data(), nullptr, 1);
    EXPECT_EQ(picture.At(0, 40, 40), c.anchored ? 100 : 110);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConcealIntraMisreadDcTest,
    testing::Values(MisreadDcCase{"allDepart", 100, 0, true}, MisreadDcCase{"oneMatches", 100, 1, true},
                    MisreadDcCase{"twoMatch", 100, 2, false}, MisreadDcCase{"pictureMoves", 102, 0, false}),
    [](const testing::TestParamInfo<MisreadDcCase>& info) { return std::string(info.param.name); });

struct SpatialCase {
    const char* what;
    int mbWidth, mbHeight;    // the lost macroblock is number 1 (4 in a 3x3 picture)
    int first, middle, last;  // expected luminance at rows 0, 7 and 15 of its column 8
};

class ConcealSpatialTest : public testing::TestWithParam<SpatialCase> {};

TEST_P(ConcealSpatialTest, InterpolatesFromTheNeighboursEdges) {
    const SpatialCase& c = GetParam();
    const int lost = c.mbWidth * c.mbHeight == 9 ? 4 : (c.mbWidth * c.mbHeight == 1 ? 0 : 1);
    const int x0 = 16 * (lost % c.mbWidth);
    const int y0 = 16 * (lost / c.mbWidth);
    Frame picture;
    std::vector<uint8_t> damage(c.mbWidth * c.mbHeight, kMacroblockDecoded);
    damage[lost] = kMacroblockMissing;
    // Above 100, below 200, left and right 50 (past the picture too, where
    // nothing may be read from).
    for (int x = x0; x < x0 + 16; ++x) {
        picture.At(0, x, y0 - 1) = 100;
        picture.At(0, x, y0 + 16) = 200;
    }
    for (int yy = y0; yy < y0 + 16; ++yy) {
        picture.At(0, x0 - 1, yy) = 50;
        picture.At(0, x0 + 16, yy) = 50;
    }
    ConcealIntra(picture.Planes(), nullptr, c.mbWidth, c.mbHeight, damage.data(), nullptr, 1);
    EXPECT_EQ(picture.At(0, x0 + 8, y0), c.first) << c.what;
    EXPECT_EQ(picture.At(0, x0 + 8, y0 + 7), c.middle) << c.what;
    EXPECT_EQ(picture.At(0, x0 + 8, y0 + 15), c.last) << c.what;
    EXPECT_EQ(damage[lost], kMacroblockConcealed);
}

// Column 8 of the macroblock, row y: weights 16 - y above, y + 1 below, 8
// left, 9 right.
INSTANTIATE_TEST_SUITE_P(
    Edges, ConcealSpatialTest,
    testing::Values(SpatialCase{"above and below", 1, 3, (16 * 100 + 200 + 8) / 17, (9 * 100 + 8 * 200 + 8) / 17,
                                (100 + 16 * 200 + 8) / 17},
                    SpatialCase{"above only", 1, 2, 100, 100, 100},
                    SpatialCase{"left and right", 3, 1, 50, 50, 50},
                    SpatialCase{"all four", 3, 3, (16 * 100 + 200 + 850 + 17) / 34,
                                (9 * 100 + 8 * 200 + 850 + 17) / 34, (100 + 16 * 200 + 850 + 17) / 34},
                    SpatialCase{"none", 1, 1, 128, 128, 128}));

TEST(CountDamagedMacroblocks, CountsEverythingNotDecodedOrReadBack) {
    const uint8_t damage[] = {kMacroblockDecoded, kMacroblockMissing, kMacroblockTextureLost, kMacroblockConcealed,
                              kMacroblockReadBack, kMacroblockReadBackReplaced, kMacroblockDecoded};
    EXPECT_EQ(CountDamagedMacroblocks(damage, 7), 4);
    EXPECT_EQ(CountDamagedMacroblocks(damage, 1), 0);
}

}  // namespace
}  // namespace m4v
