// Concealment of lost macroblocks, by motion compensation or interpolation.
#include "motion/Concealment.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "kit/MotionCopy.h"
#include "motion/MotionVectors.h"

namespace m4v {

namespace {

// Rebuilds the macroblocks marked missing, in raster order, by motion compensation or, in an intra
// picture without a reference, by interpolation. Predicted pictures try several vectors and keep
// the one whose prediction best continues the bordering samples; bidirectional ones scale the
// co-located vector by time; intra ones copy the co-located reference samples. Samples go straight
// into the picture and the damage entry becomes kMacroblockConcealed, which counts as usable, so
// in predicted and intra pictures each rebuilt macroblock helps to rebuild those after it. Vectors
// are handled in half samples, and RecordVector converts them from the units of the records.
bool Usable(const uint8_t* damage, int index) { return damage[index] != kMacroblockMissing; }

// A concealment vector reaches at most half a macroblock past the picture,
// well inside the references' borders.
MotionVector ClampToPicture(MotionVector v, int row, int column, int mbWidth, int mbHeight) {
    // The range always includes zero, so clamping only shortens a vector. With 22 macroblocks in a
    // row, column 0 allows -16 to 688 half samples and column 21 allows -688 to 16.
    auto clamp = [](int value, int position, int count) {
        const int lowest = 2 * (-8 - 16 * position);
        const int highest = 2 * (16 * (count - 1) + 8 - 16 * position);
        return static_cast<int16_t>(std::min(std::max(value, lowest), highest));
    };
    return MotionVector{clamp(v.x, column, mbWidth), clamp(v.y, row, mbHeight)};
}

// Half-sample vector of a whole macroblock record: the mean of its four
// block vectors for an INTER4V one, its only vector otherwise.
MotionVector RecordVector(const MacroblockInfo& info, int vectorShift) {
    // Scaled by four so that a single vector and the sum of four block vectors share one divisor.
    int x = info.mv[0].x * 4;
    int y = info.mv[0].y * 4;
    if (info.mbType == 2) {
        x = y = 0;
        for (const MotionVector& v : info.mv) {
            x += v.x;
            y += v.y;
        }
    }
    // vectorShift must be at least 1: 1 means the record is in half samples already (divisor 4), 2
    // means quarter samples (divisor 8).
    const int divisor = 4 << (vectorShift - 1);
    auto mean = [divisor](int sum) {
        // Negative sums are negated first because integer division truncates; halves thus round
        // away from zero on both sides. With vectorShift 2, a stored 3 gives (12 + 4) / 8 = 2 and
        // a stored -3 gives -2.
        return sum >= 0 ? (sum + divisor / 2) / divisor : -((-sum + divisor / 2) / divisor);
    };
    return MotionVector{static_cast<int16_t>(mean(x)), static_cast<int16_t>(mean(y))};
}

// Needs n of at least 1, since n = 0 would read before the array. Sorts the caller's array in
// place, so xs and ys no longer pair up afterwards. An even count takes the mean of the middle
// two, truncated: 3 and 6 give 4.
int16_t MedianOf(int16_t* values, int n) {
    std::sort(values, values + n);
    return n % 2 ? values[n / 2] : static_cast<int16_t>((values[n / 2 - 1] + values[n / 2]) / 2);
}

// Predicts the three planes of one macroblock from `ref` moved by the
// half-sample vector v; `average` blends it into what the picture holds.
void Predict(const PicturePlanes& picture, const ReferencePlanes& ref, int row, int column, MotionVector v,
             bool average, uint8_t* scratch) {
    // The chroma planes hold 8x8 samples per macroblock against 16x16 of luminance, so they need a
    // vector of their own derived from v.
    const MotionVector chroma = ChromaVector1(v, false, false);
    for (int plane = 0; plane < 3; ++plane) {
        const int size = plane == 0 ? 16 : 8;
        const MotionVector w = plane == 0 ? v : chroma;
        uint8_t* dst = picture.plane[plane] + static_cast<ptrdiff_t>(size * row) * picture.stride[plane] + size * column;
        const uint8_t* src = Displace(
            ref.plane[plane] + static_cast<ptrdiff_t>(size * row) * ref.stride[plane] + size * column,
            ref.stride[plane], w, 1);
        // When averaging, the prediction goes to scratch first, in rows 16 apart for chroma too,
        // and is then blended into dst. So scratch needs 256 bytes and the picture must already
        // hold the first prediction. Without averaging scratch is not touched and may be null.
        uint8_t* target = average ? scratch : dst;
        const int targetStride = average ? 16 : picture.stride[plane];
        if (plane == 0) {
            CopyBlock16x16HalfPel(src, ref.stride[plane], target, targetStride, HalfPelPhase(w), 0);
            if (average) AverageBlock16x16(scratch, 16, dst, picture.stride[plane]);
        } else {
            CopyBlock8x8HalfPel(src, ref.stride[plane], target, targetStride, HalfPelPhase(w), 0);
            if (average) AverageBlock8x8(scratch, 16, dst, picture.stride[plane]);
        }
    }
}

// One plane's block of `size` samples interpolated from the rows and
// columns bordering it on the sides `has` names (above, below, left, right).
void Interpolate(uint8_t* block, int stride, int size, const bool has[4]) {
    // Both pointers are formed whatever the sides, but are read only where `has` allows it, as
    // they may lie outside the picture.
    const uint8_t* above = block - stride;
    const uint8_t* below = block + static_cast<ptrdiff_t>(size) * stride;
    for (int y = 0; y < size; ++y) {
        uint8_t* line = block + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < size; ++x) {
            // Weights: the distance to the opposite edge, so the nearest
            // edge counts most.
            int sum = 0;
            int weight = 0;
            if (has[0]) {
                sum += (size - y) * above[x];
                weight += size - y;
            }
            if (has[1]) {
                sum += (y + 1) * below[x];
                weight += y + 1;
            }
            // The samples at -1 and at size lie outside the block, so the values written here
            // never feed back into later ones.
            if (has[2]) {
                sum += (size - x) * line[-1];
                weight += size - x;
            }
            if (has[3]) {
                sum += (x + 1) * line[size];
                weight += x + 1;
            }
            // Adding half the weight rounds to nearest. For size 8 and y = 3 with above 100 and
            // below 190, the weights are 5 and 4 and the result is (500 + 760 + 4) / 9 = 140. With
            // no side at all the block becomes mid-grey.
            line[x] = static_cast<uint8_t>(weight ? (sum + weight / 2) / weight : 128);
        }
    }
}


// Which sides of the macroblock border usable samples: above, below, left,
// right.
struct Sides {
    bool has[4];
    bool any() const { return has[0] || has[1] || has[2] || has[3]; }
};

Sides UsableSides(const uint8_t* damage, int row, int column, int mbWidth, int mbHeight) {
    const int index = row * mbWidth + column;
    // The picture edge is tested before the damage map is read, which keeps the index inside the
    // map.
    return Sides{{row > 0 && Usable(damage, index - mbWidth), row + 1 < mbHeight && Usable(damage, index + mbWidth),
                  column > 0 && Usable(damage, index - 1), column + 1 < mbWidth && Usable(damage, index + 1)}};
}

// Boundary matching: how far a 16x16 luminance prediction (step 16) departs
// from the samples bordering the macroblock on its usable sides. A
// prediction that continues its surroundings is the likeliest.
int BoundaryCost(const uint8_t* prediction, const PicturePlanes& picture, int row, int column, const Sides& sides) {
    const int stride = picture.stride[0];
    const uint8_t* block = picture.plane[0] + static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
    // The sum is not divided by the number of sides, so costs compare only between candidates for
    // the same macroblock and sides. It is at most 64 * 255 = 16320.
    int cost = 0;
    for (int k = 0; k < 16; ++k) {
        if (sides.has[0]) cost += std::abs(prediction[k] - block[k - stride]);
        if (sides.has[1]) cost += std::abs(prediction[15 * 16 + k] - block[16 * stride + k]);
        if (sides.has[2]) cost += std::abs(prediction[16 * k] - block[k * stride - 1]);
        if (sides.has[3]) cost += std::abs(prediction[16 * k + 15] - block[k * stride + 16]);
    }
    return cost;
}

// The 16x16 luminance prediction from `ref` moved by the half-sample v.
void PredictLuma(const ReferencePlanes& ref, int row, int column, MotionVector v, uint8_t* out) {
    // Writes rows 16 apart, the layout BoundaryCost reads, and leaves the picture alone while
    // candidates are still being compared.
    const uint8_t* src =
        Displace(ref.plane[0] + static_cast<ptrdiff_t>(16 * row) * ref.stride[0] + 16 * column, ref.stride[0], v, 1);
    CopyBlock16x16HalfPel(src, ref.stride[0], out, 16, HalfPelPhase(v), 0);
}

}  // namespace

PicturePlanes PlanesOf(const FrameBuffer& frame) {
    // The result points into the frame's own samples, so the frame must outlive it and writes
    // through it change the frame.
    return PicturePlanes{{frame.yOrigin, frame.uOrigin, frame.vOrigin}, {frame.yStride, frame.uStride, frame.vStride}};
}

ReferencePlanes ReferenceOf(const FrameBuffer& frame) {
    return ReferencePlanes{{frame.yOrigin, frame.uOrigin, frame.vOrigin},
                           {frame.yStride, frame.uStride, frame.vStride}};
}

int CountDamagedMacroblocks(const uint8_t* damage, int count) {
    int damaged = 0;
    // Counts every state other than decoded, so concealing a macroblock does not lower the result.
    for (int i = 0; i < count; ++i) damaged += damage[i] != kMacroblockDecoded;
    return damaged;
}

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
            // Left and above neighbours may be concealed ones, whose records were rewritten below,
            // so a chosen vector can spread across a damaged area.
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
            // Entry 0 stays the zero vector. At most 1 + 4 neighbours + the record + the median
            // fill the seven entries.
            int count = 1 + n;
            candidates[count++] = RecordVector(infos[index], vectorShift);
            if (n > 0) candidates[count++] = MotionVector{MedianOf(xs, n), MedianOf(ys, n)};
            const Sides sides = UsableSides(damage, row, column, mbWidth, mbHeight);
            // This start value survives only when no side is usable. No neighbour gave a vector
            // then either, so the last candidate is the record's own vector, not a median.
            MotionVector v = ClampToPicture(candidates[count - 1], row, column, mbWidth, mbHeight);
            if (sides.any()) {
                int best = -1;
                for (int k = 0; k < count; ++k) {
                    const MotionVector c = ClampToPicture(candidates[k], row, column, mbWidth, mbHeight);
                    PredictLuma(reference, row, column, c, scratch);
                    const int cost = BoundaryCost(scratch, picture, row, column, sides);
                    // A tie keeps the earlier candidate, so no motion wins over an equally good
                    // vector.
                    if (best < 0 || cost < best) {
                        best = cost;
                        v = c;
                    }
                }
            }
            Predict(picture, reference, row, column, v, false, nullptr);
            MacroblockInfo& info = infos[index];
            // Back to the units of the records, the inverse of RecordVector: with vectorShift 2, 3
            // half samples are stored as 6 and read back as (24 + 4) / 8 = 3. Multiplying avoids
            // shifting a negative value.
            const MotionVector stored{static_cast<int16_t>(v.x * (1 << (vectorShift - 1))),
                                      static_cast<int16_t>(v.y * (1 << (vectorShift - 1)))};
            // All four block vectors and the type are set, so the record reads as a coded
            // macroblock with one vector when later neighbours take it as a candidate.
            for (MotionVector& m : info.mv) m = stored;
            info.mbType = 0;
            info.notCoded = 0;
            info.fieldFlags = 0;
            damage[index] = kMacroblockConcealed;
        }
    }
}

void ConcealBidirectional(const PicturePlanes& picture, const ReferencePlanes& forward,
                          const ReferencePlanes& backward, int mbWidth, int mbHeight,
                          const MacroblockInfo* colocated, uint8_t* damage, int vectorShift, int trb, int trd) {
    uint8_t scratch[16 * 16];
    // Keeps the division in scale from dividing by zero.
    if (trd <= 0) trd = 1;
    for (int row = 0; row < mbHeight; ++row) {
        for (int column = 0; column < mbWidth; ++column) {
            const int index = row * mbWidth + column;
            if (damage[index] != kMacroblockMissing) continue;
            MotionVector v{};
            // A co-located macroblock of type 3 or above gives no vector, so both predictions then
            // use zero motion.
            if (colocated[index].mbType < 3) v = RecordVector(colocated[index], vectorShift);
            // With v.x = 9, trb = 1 and trd = 3, the forward vector is 3 and the backward one 9 *
            // (1 - 3) / 3 = -6.
            auto scale = [&](int16_t c, int numerator) { return static_cast<int16_t>(c * numerator / trd); };
            const MotionVector f = ClampToPicture({scale(v.x, trb), scale(v.y, trb)}, row, column, mbWidth, mbHeight);
            const MotionVector b =
                ClampToPicture({scale(v.x, trb - trd), scale(v.y, trb - trd)}, row, column, mbWidth, mbHeight);
            // The order matters: this call overwrites the picture, and the next averages the
            // backward prediction into it.
            Predict(picture, forward, row, column, f, false, scratch);
            Predict(picture, backward, row, column, b, true, scratch);
            damage[index] = kMacroblockConcealed;
        }
    }
}

namespace {

// A macroblock rebuilt from its DC alone holds flat blocks; where the
// previous anchor's co-located blocks have about those means, the anchor's
// detail is the better picture of it.
bool MatchesByDc(const PicturePlanes& picture, const ReferencePlanes& reference, int row, int column) {
    constexpr int kTolerance = 6;
    for (int plane = 0; plane < 3; ++plane) {
        const int size = plane == 0 ? 16 : 8;
        for (int by = 0; by < size; by += 8) {
            for (int bx = 0; bx < size; bx += 8) {
                const ptrdiff_t offset = static_cast<ptrdiff_t>(size * row + by) * picture.stride[plane] + size * column + bx;
                const ptrdiff_t refOffset =
                    static_cast<ptrdiff_t>(size * row + by) * reference.stride[plane] + size * column + bx;
                int sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) sum += reference.plane[plane][refOffset + y * reference.stride[plane] + x];
                // The block is flat, so its first sample stands for its mean. A reference sum of
                // 6432 gives a mean of 101, which matches 107 but not 108. One failing block among
                // the four luminance and two chroma ones rejects the macroblock.
                if (std::abs((sum + 32) / 64 - picture.plane[plane][offset]) > kTolerance) return false;
            }
        }
    }
    return true;
}

}  // namespace

void ConcealIntra(const PicturePlanes& picture, const ReferencePlanes* reference, int mbWidth, int mbHeight,
                  uint8_t* damage) {
    for (int row = 0; row < mbHeight; ++row) {
        for (int column = 0; column < mbWidth; ++column) {
            const int index = row * mbWidth + column;
            // The damage entry stays as it is here. Without a reference or a match, the macroblock
            // keeps its flat blocks, because the next test skips it.
            if (damage[index] == kMacroblockTextureLost && reference &&
                MatchesByDc(picture, *reference, row, column)) {
                Predict(picture, *reference, row, column, MotionVector{}, false, nullptr);
                continue;
            }
            if (damage[index] != kMacroblockMissing) continue;
            if (reference) {
                Predict(picture, *reference, row, column, MotionVector{}, false, nullptr);
            } else {
                // Macroblocks concealed earlier in the scan count as sides. If the whole picture
                // is missing, the first becomes 128 and the rest inherit that value.
                const Sides sides = UsableSides(damage, row, column, mbWidth, mbHeight);
                for (int plane = 0; plane < 3; ++plane) {
                    const int size = plane == 0 ? 16 : 8;
                    uint8_t* block = picture.plane[plane] +
                                     static_cast<ptrdiff_t>(size * row) * picture.stride[plane] + size * column;
                    Interpolate(block, picture.stride[plane], size, sides.has);
                }
            }
            damage[index] = kMacroblockConcealed;
        }
    }
}

}  // namespace m4v
