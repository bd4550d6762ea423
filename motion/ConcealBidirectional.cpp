// Concealment of the lost macroblocks of B-VOPs.
#include "motion/Concealment.h"

#include <cstdint>

#include "motion/ConcealmentParts.h"

namespace m4v {
namespace {

// One way to predict a lost macroblock: half-sample vectors and the
// references they are used in.
struct Candidate {
    MotionVector forward;
    MotionVector backward;
    uint8_t directions;  // a BidirectionalDirection set
};

constexpr uint8_t kBothDirections = kPredictForward | kPredictBackward;

MotionVector HalfSample(MotionVector v, int vectorShift) {
    if (vectorShift == 1) return v;
    auto half = [](int c) { return static_cast<int16_t>(c >= 0 ? (c + 1) / 2 : -((-c + 1) / 2)); };
    return MotionVector{half(v.x), half(v.y)};
}

// Outer boundary match of a candidate: of its reference, or the mean of both
// references' when it averages them.
int CandidateCost(const PicturePlanes& picture, const ReferencePlanes& forward, const ReferencePlanes& backward,
                  int row, int column, const Candidate& c, const Sides& sides) {
    const bool useForward = c.directions & kPredictForward;
    const bool useBackward = c.directions & kPredictBackward;
    const int f = useForward ? OuterBoundaryCost(picture, forward, row, column, c.forward, sides, kMatchBand) : 0;
    const int b = useBackward ? OuterBoundaryCost(picture, backward, row, column, c.backward, sides, kMatchBand) : 0;
    return useForward && useBackward ? (f + b) / 2 : f + b;
}

void PredictCandidate(const PicturePlanes& picture, const ReferencePlanes& forward, const ReferencePlanes& backward,
                      int row, int column, const Candidate& c, uint8_t* scratch) {
    const bool useForward = c.directions & kPredictForward;
    if (useForward) Predict(picture, forward, row, column, c.forward, false, scratch);
    if (c.directions & kPredictBackward) Predict(picture, backward, row, column, c.backward, useForward, scratch);
}

}  // namespace

void ConcealBidirectional(const PicturePlanes& picture, const ReferencePlanes& forward,
                          const ReferencePlanes& backward, int mbWidth, int mbHeight,
                          const MacroblockInfo* colocated, BidirectionalMotion* motion, uint8_t* damage,
                          int vectorShift, int trb, int trd) {
    uint8_t scratch[16 * 16];
    if (trd <= 0) trd = 1;
    for (int row = 0; row < mbHeight; ++row) {
        for (int column = 0; column < mbWidth; ++column) {
            const int index = row * mbWidth + column;
            if (damage[index] != kMacroblockMissing) continue;
            auto clamp = [&](MotionVector v) { return ClampToPicture(v, row, column, mbWidth, mbHeight); };
            // A macroblock whose co-located one was skipped is a copy of the
            // forward reference, damaged or not.
            Candidate chosen{{0, 0}, {0, 0}, kPredictForward};
            if (!colocated[index].notCoded) {
                // Direct mode from the co-located vector: the motion of the
                // anchors goes on through the B-VOP, so it is the first guess,
                // and the only one unless intact neighbours on two sides can
                // check another.
                MotionVector v{};
                if (colocated[index].mbType < 3) v = RecordVector(colocated[index], vectorShift);
                auto scale = [&](int16_t c, int numerator) { return static_cast<int16_t>(c * numerator / trd); };
                chosen = Candidate{clamp({scale(v.x, trb), scale(v.y, trb)}),
                                   clamp({scale(v.x, trb - trd), scale(v.y, trb - trd)}), kBothDirections};
                const Sides sides = IntactSides(damage, row, column, mbWidth, mbHeight);
                if (motion && sides.count() >= 2) {
                    // The others: the motion of each usable neighbour. The one
                    // whose surroundings in the references best match the
                    // macroblock's wins, direct mode at half its cost.
                    int best = CandidateCost(picture, forward, backward, row, column, chosen, sides) / 2;
                    auto take = [&](bool inside, int neighbour) {
                        if (!inside || !Usable(damage, neighbour)) return;
                        const BidirectionalMotion& m = motion[neighbour];
                        if (!(m.directions & kBothDirections)) return;
                        const Candidate c{clamp(HalfSample(m.forward, vectorShift)),
                                          clamp(HalfSample(m.backward, vectorShift)), m.directions};
                        const int cost = CandidateCost(picture, forward, backward, row, column, c, sides);
                        if (cost < best) {
                            best = cost;
                            chosen = c;
                        }
                    };
                    take(column > 0, index - 1);
                    take(row > 0, index - mbWidth);
                    take(column + 1 < mbWidth, index + 1);
                    take(row + 1 < mbHeight, index + mbWidth);
                }
            }
            PredictCandidate(picture, forward, backward, row, column, chosen, scratch);
            // Lost macroblocks further on may take this one's motion.
            if (motion) {
                motion[index] = BidirectionalMotion{StreamUnits(chosen.forward, vectorShift),
                                                    StreamUnits(chosen.backward, vectorShift), chosen.directions};
            }
            damage[index] = kMacroblockConcealed;
        }
    }
}

}  // namespace m4v
