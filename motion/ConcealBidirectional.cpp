// Concealment of the lost macroblocks of B-VOPs.
#include "motion/Concealment.h"

#include <cstdint>

#include "motion/ConcealmentParts.h"

namespace m4v {

void ConcealBidirectional(const PicturePlanes& picture, const ReferencePlanes& forward,
                          const ReferencePlanes& backward, int mbWidth, int mbHeight,
                          const MacroblockInfo* colocated, uint8_t* damage, int vectorShift, int trb, int trd) {
    uint8_t scratch[16 * 16];
    if (trd <= 0) trd = 1;
    for (int row = 0; row < mbHeight; ++row) {
        for (int column = 0; column < mbWidth; ++column) {
            const int index = row * mbWidth + column;
            if (damage[index] != kMacroblockMissing) continue;
            damage[index] = kMacroblockConcealed;
            // A macroblock whose co-located one was skipped is a copy of the
            // forward reference, damaged or not.
            if (colocated[index].notCoded) {
                Predict(picture, forward, row, column, MotionVector{0, 0}, false, scratch);
                continue;
            }
            MotionVector v{};
            if (colocated[index].mbType < 3) v = RecordVector(colocated[index], vectorShift);
            auto scale = [&](int16_t c, int numerator) { return static_cast<int16_t>(c * numerator / trd); };
            const MotionVector f = ClampToPicture({scale(v.x, trb), scale(v.y, trb)}, row, column, mbWidth, mbHeight);
            const MotionVector b =
                ClampToPicture({scale(v.x, trb - trd), scale(v.y, trb - trd)}, row, column, mbWidth, mbHeight);
            Predict(picture, forward, row, column, f, false, scratch);
            Predict(picture, backward, row, column, b, true, scratch);
        }
    }
}

}  // namespace m4v
