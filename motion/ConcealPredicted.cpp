// Concealment of the lost macroblocks of P- and S-VOPs.
#include "motion/Concealment.h"

#include <cstdint>

#include "motion/ConcealmentParts.h"

namespace m4v {

namespace {

constexpr int kIntactWeight = 8;

}  // namespace

void ConcealPredicted(const PicturePlanes& picture, const ReferencePlanes& reference, int mbWidth, int mbHeight,
                      MacroblockInfo* infos, const MacroblockInfo* colocated, uint8_t* damage, int vectorShift) {
    for (int row = 0; row < mbHeight; ++row) {
        for (int column = 0; column < mbWidth; ++column) {
            const int index = row * mbWidth + column;
            if (damage[index] != kMacroblockMissing) continue;
            // The record still holds the vector of the co-located macroblock
            // of the picture before (unless the damaged data overwrote it):
            // motion goes on much as it was, so that vector is the first
            // guess, and the only one where no intact neighbour can check it.
            MotionVector v =
                ClampToPicture(RecordVector(colocated[index], vectorShift), row, column, mbWidth, mbHeight);
            const Sides sides = UsableSides(damage, row, column, mbWidth, mbHeight);
            const Sides intact = IntactSides(damage, row, column, mbWidth, mbHeight);
            if (intact.any()) {
                // A concealed neighbour was itself moved by a guess and
                // favours guesses like it: its samples count an eighth as
                // much as those of intact ones.
                const Sides concealed{{sides.has[0] && !intact.has[0], sides.has[1] && !intact.has[1],
                                       sides.has[2] && !intact.has[2], sides.has[3] && !intact.has[3]}};
                auto costOf = [&](MotionVector c) {
                    int cost = kIntactWeight * OuterBoundaryCost(picture, reference, row, column, c, intact, kMatchBand);
                    if (concealed.any()) cost += OuterBoundaryCost(picture, reference, row, column, c, concealed, kMatchBand);
                    return cost;
                };
                // Other candidates: no motion, the vector of each usable
                // neighbour and their median; the one whose surroundings in
                // the reference best match the macroblock's wins, the
                // co-located vector at half its cost when it was coded (a
                // skipped or intra macroblock says little of the motion).
                MotionVector candidates[6] = {};
                int16_t xs[4];
                int16_t ys[4];
                int n = 0;
                auto take = [&](bool inside, int neighbour) {
                    if (!inside || !Usable(damage, neighbour)) return;
                    const MotionVector c = RecordVector(infos[neighbour], vectorShift);
                    xs[n] = c.x;
                    ys[n] = c.y;
                    candidates[1 + n] = c;
                    ++n;
                };
                take(column > 0, index - 1);
                take(row > 0, index - mbWidth);
                take(column + 1 < mbWidth, index + 1);
                take(row + 1 < mbHeight, index + mbWidth);
                int count = 1 + n;
                if (n > 0) candidates[count++] = MotionVector{MedianOf(xs, n), MedianOf(ys, n)};
                const MacroblockInfo& previous = colocated[index];
                const int bonus = !previous.notCoded && previous.mbType < 3 ? 2 : 1;
                int best = costOf(v) / bonus;
                for (int k = 0; k < count; ++k) {
                    const MotionVector c = ClampToPicture(candidates[k], row, column, mbWidth, mbHeight);
                    const int cost = costOf(c);
                    if (cost < best) {
                        best = cost;
                        v = c;
                    }
                }
            }
            Predict(picture, reference, row, column, v, false, nullptr);
            MacroblockInfo& info = infos[index];
            const MotionVector stored = StreamUnits(v, vectorShift);
            for (MotionVector& m : info.mv) m = stored;
            info.mbType = 0;
            info.notCoded = 0;
            info.fieldFlags = 0;
            damage[index] = kMacroblockConcealed;
        }
    }
}

}  // namespace m4v
