// Concealment of the lost macroblocks of P- and S-VOPs.
#include "motion/Concealment.h"

#include <cstdint>

#include "motion/ConcealmentParts.h"

namespace m4v {

void ConcealPredicted(const PicturePlanes& picture, const ReferencePlanes& reference, int mbWidth, int mbHeight,
                      MacroblockInfo* infos, uint8_t* damage, int vectorShift) {
    uint8_t scratch[16 * 16];
    for (int row = 0; row < mbHeight; ++row) {
        for (int column = 0; column < mbWidth; ++column) {
            const int index = row * mbWidth + column;
            if (damage[index] != kMacroblockMissing) continue;
            // Candidates: no motion, the vector of each usable neighbour,
            // their median, and what the record still holds: the vector of
            // the co-located macroblock of the picture before, unless the
            // damaged data overwrote it.
            MotionVector candidates[7] = {};
            int16_t xs[4];
            int16_t ys[4];
            int n = 0;
            auto take = [&](bool inside, int neighbour) {
                if (!inside || !Usable(damage, neighbour)) return;
                const MotionVector v = RecordVector(infos[neighbour], vectorShift);
                xs[n] = v.x;
                ys[n] = v.y;
                candidates[1 + n] = v;
                ++n;
            };
            take(column > 0, index - 1);
            take(row > 0, index - mbWidth);
            take(column + 1 < mbWidth, index + 1);
            take(row + 1 < mbHeight, index + mbWidth);
            int count = 1 + n;
            candidates[count++] = RecordVector(infos[index], vectorShift);
            if (n > 0) candidates[count++] = MotionVector{MedianOf(xs, n), MedianOf(ys, n)};
            const Sides sides = UsableSides(damage, row, column, mbWidth, mbHeight);
            MotionVector v = ClampToPicture(candidates[count - 1], row, column, mbWidth, mbHeight);
            if (sides.any()) {
                int best = -1;
                for (int k = 0; k < count; ++k) {
                    const MotionVector c = ClampToPicture(candidates[k], row, column, mbWidth, mbHeight);
                    PredictLuma(reference, row, column, c, scratch);
                    const int cost = BoundaryCost(scratch, picture, row, column, sides);
                    if (best < 0 || cost < best) {
                        best = cost;
                        v = c;
                    }
                }
            }
            Predict(picture, reference, row, column, v, false, nullptr);
            MacroblockInfo& info = infos[index];
            const MotionVector stored{static_cast<int16_t>(v.x * (1 << (vectorShift - 1))),
                                      static_cast<int16_t>(v.y * (1 << (vectorShift - 1)))};
            for (MotionVector& m : info.mv) m = stored;
            info.mbType = 0;
            info.notCoded = 0;
            info.fieldFlags = 0;
            damage[index] = kMacroblockConcealed;
        }
    }
}

}  // namespace m4v
