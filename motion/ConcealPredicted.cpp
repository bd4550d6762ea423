// Concealment of the lost macroblocks of P- and S-VOPs.
#include "motion/Concealment.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "motion/ConcealmentParts.h"

namespace m4v {

namespace {

constexpr int kIntactWeight = 8;
constexpr int kNoCost = 1 << 30;

// Departure (half samples) below which the picture moves as one.
constexpr double kCameraMotion = 3.0;

// Encoders' vectors scatter by a sample or so where the picture is flat or
// its detail fine (nearby vectors match about as well), so the median of the
// co-located vectors around a macroblock (intra ones left out; where the
// records are this picture's, those concealed before it hold the vectors
// their concealment took) is the steadier guess of its motion. Where the
// median departs from the macroblock's own vector by more than a sample, the
// macroblock moved apart from its neighbours (an object's edge) and keeps
// its own.
MotionVector SteadiedVector(const MacroblockInfo* colocated, int row, int column, int mbWidth, int mbHeight,
                            int vectorShift, MotionVector own) {
    constexpr int kNear = 2;  // half samples
    int16_t xs[9];
    int16_t ys[9];
    int n = 0;
    for (int r = row - 1; r <= row + 1; ++r) {
        for (int c = column - 1; c <= column + 1; ++c) {
            if (r < 0 || c < 0 || r >= mbHeight || c >= mbWidth) continue;
            const MacroblockInfo& record = colocated[r * mbWidth + c];
            if (record.mbType >= 3) continue;
            const MotionVector v = RecordVector(record, vectorShift);
            xs[n] = v.x;
            ys[n] = v.y;
            ++n;
        }
    }
    if (n < 3) return own;
    const MotionVector median{MedianOf(xs, n), MedianOf(ys, n)};
    if (std::abs(median.x - own.x) > kNear || std::abs(median.y - own.y) > kNear) return own;
    return median;
}

}  // namespace

void ConcealPredicted(const PicturePlanes& picture, const ReferencePlanes& reference, int mbWidth, int mbHeight,
                      MacroblockInfo* infos, const MacroblockInfo* colocated, const MacroblockInfo* previous,
                      uint8_t* damage, int vectorShift) {
    const GlobalMotion camera = FitGlobalMotion(infos, damage, mbWidth, mbHeight, vectorShift);
    const bool cameraMoves = camera.fitted && camera.departure < kCameraMotion;
    for (int row = 0; row < mbHeight; ++row) {
        for (int column = 0; column < mbWidth; ++column) {
            const int index = row * mbWidth + column;
            if (damage[index] != kMacroblockMissing) continue;
            // Motion goes on much as it was: the co-located vector of the
            // picture before (or the one the damaged data gave, which tends
            // to be nearer) is the first guess, and the only one where no
            // intact neighbour can check it, steadied by its neighbours'
            // (SteadiedVector), unless the projected motion of a moving
            // object covers a macroblock that held still.
            const MacroblockInfo& own = colocated[index];
            const MotionVector ownVector = RecordVector(own, vectorShift);
            MotionVector v = ClampToPicture(ownVector, row, column, mbWidth, mbHeight);
            const Projection projection = ProjectMotion(previous, row, column, mbWidth, mbHeight, vectorShift, own);
            const Sides sides = UsableSides(damage, row, column, mbWidth, mbHeight);
            const Sides intact = IntactSides(damage, row, column, mbWidth, mbHeight);
            if (!intact.any()) {
                if (projection.movesOnto) {
                    v = ClampToPicture(projection.vector, row, column, mbWidth, mbHeight);
                } else if (!own.notCoded && own.mbType < 3) {
                    v = ClampToPicture(
                        SteadiedVector(colocated, row, column, mbWidth, mbHeight, vectorShift, ownVector), row,
                        column, mbWidth, mbHeight);
                }
            }
            int bestCost = 0;
            int second = kNoCost;
            MotionVector secondV{};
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
                // neighbour, their median, the projected vector and, where
                // the whole picture moves as one, the picture's motion here;
                // the one whose surroundings in the reference best match the
                // macroblock's wins. The co-located vector counts at half its
                // cost when it was coded (a skipped or intra macroblock says
                // little of the motion), the projected one when it moves onto
                // a macroblock that held still, the picture's motion always.
                MotionVector candidates[8] = {};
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
                const int projectedAt = projection.found ? count : -1;
                if (projection.found) candidates[count++] = projection.vector;
                const int cameraAt = cameraMoves ? count : -1;
                if (cameraMoves) candidates[count++] = camera.At(row, column);
                const int bonus = !own.notCoded && own.mbType < 3 ? 2 : 1;
                int best = costOf(v) / bonus;
                for (int k = 0; k < count; ++k) {
                    const MotionVector c = ClampToPicture(candidates[k], row, column, mbWidth, mbHeight);
                    int cost = costOf(c);
                    if ((k == projectedAt && projection.movesOnto) || k == cameraAt) cost /= 2;
                    if (cost < best) {
                        second = best;
                        secondV = v;
                        best = cost;
                        v = c;
                    } else if (cost < second && (c.x != v.x || c.y != v.y)) {
                        second = cost;
                        secondV = c;
                    }
                }
                bestCost = best;
            }
            Predict(picture, reference, row, column, v, false, nullptr);
            // A runner-up that matches nearly as well (within half as much
            // again) leaves the choice in doubt: the two predictions
            // averaged err less than either.
            if (second != kNoCost && (secondV.x != v.x || secondV.y != v.y) && 2 * second <= 3 * bestCost) {
                uint8_t scratch[16 * 16];
                Predict(picture, reference, row, column, secondV, true, scratch);
            }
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
