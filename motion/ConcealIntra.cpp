// Concealment of the lost macroblocks of I-VOPs.
#include "motion/Concealment.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "motion/ConcealmentParts.h"

namespace m4v {

namespace {

// One plane's block of `size` samples interpolated from the rows and
// columns bordering it on the sides `has` names (above, below, left, right).
void Interpolate(uint8_t* block, int stride, int size, const bool has[4]) {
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
            if (has[2]) {
                sum += (size - x) * line[-1];
                weight += size - x;
            }
            if (has[3]) {
                sum += (x + 1) * line[size];
                weight += x + 1;
            }
            line[x] = static_cast<uint8_t>(weight ? (sum + weight / 2) / weight : 128);
        }
    }
}

// A macroblock rebuilt from its DC alone holds flat blocks; where the
// previous anchor's blocks moved by the whole samples of v have about those
// means, the anchor's detail is the better picture of it.
bool MatchesByDc(const PicturePlanes& picture, const ReferencePlanes& reference, int row, int column, MotionVector v) {
    constexpr int kTolerance = 6;
    for (int plane = 0; plane < 3; ++plane) {
        const int size = plane == 0 ? 16 : 8;
        const int dx = plane == 0 ? v.x >> 1 : v.x >> 2;
        const int dy = plane == 0 ? v.y >> 1 : v.y >> 2;
        for (int by = 0; by < size; by += 8) {
            for (int bx = 0; bx < size; bx += 8) {
                const ptrdiff_t offset = static_cast<ptrdiff_t>(size * row + by) * picture.stride[plane] + size * column + bx;
                const ptrdiff_t refOffset =
                    static_cast<ptrdiff_t>(size * row + by + dy) * reference.stride[plane] + size * column + bx + dx;
                int sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) sum += reference.plane[plane][refOffset + y * reference.stride[plane] + x];
                if (std::abs((sum + 32) / 64 - picture.plane[plane][offset]) > kTolerance) return false;
            }
        }
    }
    return true;
}

// How far the luminance edge of a block (its first and last rows and
// columns) departs from the samples next to it on the usable sides.
int EdgeCost(const PicturePlanes& picture, int row, int column, const Sides& sides, const uint8_t* block,
             int blockStride) {
    const int stride = picture.stride[0];
    const uint8_t* here = picture.plane[0] + static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
    int cost = 0;
    for (int k = 0; k < 16; ++k) {
        if (sides.has[0]) cost += std::abs(block[k] - here[k - stride]);
        if (sides.has[1]) cost += std::abs(block[15 * blockStride + k] - here[16 * stride + k]);
        if (sides.has[2]) cost += std::abs(block[k * blockStride] - here[k * stride - 1]);
        if (sides.has[3]) cost += std::abs(block[k * blockStride + 15] - here[k * stride + 16]);
    }
    return cost;
}

// A macroblock left with its DC alone whose flat blocks break with its
// intact surroundings half as much again as the moved anchor's samples do:
// its DCs were read from damaged data (they can be wrong however well they
// parse), or the anchor's detail fits better than flat blocks.
bool DcBreaksWithSurroundings(const PicturePlanes& picture, const ReferencePlanes& reference, int row, int column,
                              const Sides& sides, MotionVector v) {
    const int stride = picture.stride[0];
    const uint8_t* own = picture.plane[0] + static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
    const uint8_t* moved = reference.plane[0] + static_cast<ptrdiff_t>(16 * row + (v.y >> 1)) * reference.stride[0] +
                           16 * column + (v.x >> 1);
    return EdgeCost(picture, row, column, sides, moved, reference.stride[0]) * 3 <
           EdgeCost(picture, row, column, sides, own, stride) * 2;
}

// The previous anchor's samples the lost macroblock's surroundings came
// from: a search of a few samples each way around no motion, and, where the
// last predicted VOP had moved the co-located macroblock, a smaller one
// around that vector, at half its cost: motion goes on much as it was.
MotionVector SearchPreviousAnchor(const PicturePlanes& picture, const ReferencePlanes& reference, int row,
                                  int column, int mbWidth, int mbHeight, const uint8_t* damage,
                                  const MacroblockInfo* motion, int vectorShift) {
    constexpr int kSearchRadius = 4;
    constexpr int kMotionSearchRadius = 2;
    const Sides sides = UsableSides(damage, row, column, mbWidth, mbHeight);
    if (!sides.any()) return MotionVector{};
    auto cost = [&](MotionVector v) {
        return OuterBoundaryCost(picture, reference, row, column, v, sides, kMatchBand);
    };
    MotionVector best = SearchByMatch(picture, reference, row, column, mbWidth, mbHeight, MotionVector{},
                                      cost(MotionVector{}), sides, kSearchRadius);
    const MacroblockInfo* const m = motion ? &motion[row * mbWidth + column] : nullptr;
    if (m && !m->notCoded && m->mbType < 3) {
        const MotionVector centre = ClampToPicture(RecordVector(*m, vectorShift), row, column, mbWidth, mbHeight);
        if (centre.x || centre.y) {
            const int centreCost = cost(centre) / 2;
            const MotionVector other = SearchByMatch(picture, reference, row, column, mbWidth, mbHeight, centre,
                                                     centreCost, sides, kMotionSearchRadius);
            const bool same = other.x == centre.x && other.y == centre.y;
            if ((same ? centreCost : cost(other)) < cost(best)) best = other;
        }
    }
    return best;
}

// Whether the previous anchor shows another scene than this I-VOP (a cut,
// where encoders put an I-VOP): the decoded macroblocks' luminance departs
// from the anchor's at the same place by more than kSceneStep on average, and
// the best match of the lost macroblocks' intact surroundings (the median,
// as some kept neighbours may be misread) departs from the anchor's by more
// than kSceneMatch a sample. Pictures that move (scrolling, panning) fail
// the first test alone; still pictures around misread neighbours, the
// second.
bool SceneChanged(const PicturePlanes& picture, const ReferencePlanes& reference, int mbWidth, int mbHeight,
                  const uint8_t* damage, const MacroblockInfo* motion, int vectorShift) {
    constexpr int kSceneStep = 30;
    constexpr int kSceneMatch = 15;
    int64_t departure = 0;
    int64_t samples = 0;
    for (int index = 0; index < mbWidth * mbHeight; ++index) {
        if (damage[index] != kMacroblockDecoded) continue;
        const int row = index / mbWidth;
        const int column = index % mbWidth;
        // Every other sample of every other row tells the scene well enough.
        for (int y = 0; y < 16; y += 2) {
            const uint8_t* here =
                picture.plane[0] + static_cast<ptrdiff_t>(16 * row + y) * picture.stride[0] + 16 * column;
            const uint8_t* there =
                reference.plane[0] + static_cast<ptrdiff_t>(16 * row + y) * reference.stride[0] + 16 * column;
            for (int x = 0; x < 16; x += 2) departure += std::abs(here[x] - there[x]);
            samples += 8;
        }
    }
    if (samples == 0 || departure <= kSceneStep * samples) return false;
    // The median from a count of the costs a sample, which never exceed 255.
    int counts[256] = {};
    int lost = 0;
    for (int index = 0; index < mbWidth * mbHeight; ++index) {
        if (damage[index] != kMacroblockMissing) continue;
        const int row = index / mbWidth;
        const int column = index % mbWidth;
        const Sides intact = IntactSides(damage, row, column, mbWidth, mbHeight);
        if (!intact.any()) continue;
        const MotionVector v =
            SearchPreviousAnchor(picture, reference, row, column, mbWidth, mbHeight, damage, motion, vectorShift);
        ++counts[OuterBoundaryCost(picture, reference, row, column, v, intact, kMatchBand) /
                 (intact.count() * 16 * kMatchBand)];
        ++lost;
    }
    int below = 0;
    for (int cost = 0; cost <= kSceneMatch; ++cost) below += counts[cost];
    return lost > 0 && 2 * below < lost;
}

}  // namespace

void ConcealIntra(const PicturePlanes& picture, const ReferencePlanes* reference, int mbWidth, int mbHeight,
                  uint8_t* damage, const MacroblockInfo* motion, int vectorShift) {
    if (reference && SceneChanged(picture, *reference, mbWidth, mbHeight, damage, motion, vectorShift))
        reference = nullptr;
    for (int row = 0; row < mbHeight; ++row) {
        for (int column = 0; column < mbWidth; ++column) {
            const int index = row * mbWidth + column;
            if (damage[index] == kMacroblockTextureLost && reference) {
                const MotionVector v = SearchPreviousAnchor(picture, *reference, row, column, mbWidth, mbHeight, damage, motion, vectorShift);
                if (MatchesByDc(picture, *reference, row, column, v) ||
                    DcBreaksWithSurroundings(picture, *reference, row, column,
                                             IntactSides(damage, row, column, mbWidth, mbHeight), v)) {
                    Predict(picture, *reference, row, column, v, false, nullptr);
                } else if ((v.x || v.y) && MatchesByDc(picture, *reference, row, column, MotionVector{})) {
                    Predict(picture, *reference, row, column, MotionVector{}, false, nullptr);
                }
                continue;
            }
            // Read back after damage, a macroblock may hold DCs predicted
            // from lost ones: where it breaks with its surroundings more
            // than the moved anchor does, the anchor replaces it.
            if (damage[index] == kMacroblockReadBack && reference) {
                const MotionVector v = SearchPreviousAnchor(picture, *reference, row, column, mbWidth, mbHeight, damage, motion, vectorShift);
                if (DcBreaksWithSurroundings(picture, *reference, row, column,
                                             IntactSides(damage, row, column, mbWidth, mbHeight), v)) {
                    Predict(picture, *reference, row, column, v, false, nullptr);
                    damage[index] = kMacroblockReadBackReplaced;
                }
                continue;
            }
            if (damage[index] != kMacroblockMissing) continue;
            if (reference) {
                Predict(picture, *reference, row, column,
                        SearchPreviousAnchor(picture, *reference, row, column, mbWidth, mbHeight, damage, motion, vectorShift), false,
                        nullptr);
            } else {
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
