// Concealment of the lost macroblocks of I-VOPs.
#include "motion/Concealment.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "motion/ConcealmentParts.h"

namespace m4v {

namespace {

// The four neighbours of a macroblock, in the sides' order (above, below,
// left, right): the row and column steps to each.
constexpr int kRowStep[4] = {-1, 1, 0, 0};
constexpr int kColumnStep[4] = {0, 0, -1, 1};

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
    return EdgeSteps(picture, row, column, sides, moved, reference.stride[0]) * 3 <
           EdgeSteps(picture, row, column, sides, own, stride) * 2;
}

// How a lost macroblock's motion since the previous anchor is guessed: by
// the search that matches its surroundings, as none, or from the motion of
// its decoded neighbours. Which one guesses best depends on the pictures:
// still detail that changes (cells that live and die) draws the search to
// chance matches; pictures that zoom move each macroblock apart from its
// surroundings' two-sample border, and the neighbours' own motion tells it
// better.
enum class Guess { kMatchSurroundings, kNoMotion, kNeighbourMotion };

// The motion of a decoded macroblock: the whole-sample vector within four
// samples, then the half-sample one around it, whose reference samples
// depart least from its own, a sixteenth of a level a sample for each half
// sample away from no motion (flat areas match everywhere).
MotionVector OwnMotion(const PicturePlanes& picture, const ReferencePlanes& reference, int row, int column,
                       int mbWidth, int mbHeight) {
    constexpr int kRadius = 4;
    constexpr int kDistanceCost = 16;
    MotionVector best{};
    int bestCost = InteriorCost(picture, reference, row, column, best);
    auto consider = [&](int x, int y) {
        const MotionVector c =
            ClampToPicture({static_cast<int16_t>(x), static_cast<int16_t>(y)}, row, column, mbWidth, mbHeight);
        const int cost =
            InteriorCost(picture, reference, row, column, c) + 256 * (std::abs(c.x) + std::abs(c.y)) / kDistanceCost;
        if (cost < bestCost) {
            bestCost = cost;
            best = c;
        }
    };
    for (int dy = -kRadius; dy <= kRadius; ++dy)
        for (int dx = -kRadius; dx <= kRadius; ++dx)
            if (dx || dy) consider(2 * dx, 2 * dy);
    const MotionVector whole = best;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) consider(whole.x + dx, whole.y + dy);
    return best;
}

int DivideRounded(int a, int b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

// The neighbours' guess: of the decoded neighbours' own motions and their
// mean (where the picture zooms, the motion between two neighbours), the
// one whose surroundings match best. False where no neighbour was decoded.
bool NeighbourMotion(const PicturePlanes& picture, const ReferencePlanes& reference, int row, int column,
                     int mbWidth, int mbHeight, const uint8_t* damage, const Sides& sides, MotionVector* out) {
    const int index = row * mbWidth + column;
    const bool decoded[4] = {row > 0 && damage[index - mbWidth] == kMacroblockDecoded,
                             row + 1 < mbHeight && damage[index + mbWidth] == kMacroblockDecoded,
                             column > 0 && damage[index - 1] == kMacroblockDecoded,
                             column + 1 < mbWidth && damage[index + 1] == kMacroblockDecoded};
    MotionVector found[4];
    int n = 0;
    int sumX = 0;
    int sumY = 0;
    for (int k = 0; k < 4; ++k) {
        if (!decoded[k]) continue;
        found[n] = OwnMotion(picture, reference, row + kRowStep[k], column + kColumnStep[k], mbWidth, mbHeight);
        sumX += found[n].x;
        sumY += found[n].y;
        ++n;
    }
    if (n == 0) return false;
    auto cost = [&](MotionVector v) {
        return OuterBoundaryCost(picture, reference, row, column, v, sides, kMatchBand);
    };
    *out = ClampToPicture({static_cast<int16_t>(DivideRounded(sumX, n)), static_cast<int16_t>(DivideRounded(sumY, n))},
                          row, column, mbWidth, mbHeight);
    int bestCost = cost(*out);
    for (int k = 0; k < n; ++k) {
        const int c = cost(found[k]);
        if (c < bestCost) {
            bestCost = c;
            *out = found[k];
        }
    }
    return true;
}

// The previous anchor's samples the lost macroblock came from, as `guess`
// guesses them; where the last predicted VOP had moved the co-located
// macroblock, a smaller search around that vector competes at half its
// cost: motion goes on much as it was. So does the motion of an object the
// last predicted VOP moved onto the macroblock (ProjectMotion). The
// surroundings' search looks a few samples each way around no motion.
MotionVector SearchPreviousAnchor(const PicturePlanes& picture, const ReferencePlanes& reference, int row,
                                  int column, int mbWidth, int mbHeight, const uint8_t* damage,
                                  const MacroblockInfo* motion, int vectorShift,
                                  Guess guess = Guess::kMatchSurroundings) {
    constexpr int kSearchRadius = 4;
    constexpr int kMotionSearchRadius = 2;
    const Sides sides = UsableSides(damage, row, column, mbWidth, mbHeight);
    if (!sides.any()) return MotionVector{};
    auto cost = [&](MotionVector v) {
        return OuterBoundaryCost(picture, reference, row, column, v, sides, kMatchBand);
    };
    MotionVector best{};
    if (guess == Guess::kMatchSurroundings ||
        (guess == Guess::kNeighbourMotion &&
         !NeighbourMotion(picture, reference, row, column, mbWidth, mbHeight, damage, sides, &best))) {
        best = SearchByMatch(picture, reference, row, column, mbWidth, mbHeight, MotionVector{}, cost(MotionVector{}),
                             sides, kSearchRadius);
    }
    // A smaller search around a vector the records suggest, its centre
    // costing `centreWeight` quarters of its match: the vector found replaces
    // `best` where its match, times `weight` quarters, costs less.
    auto searchAround = [&](MotionVector suggested, int centreWeight, int weight) {
        const MotionVector centre = ClampToPicture(suggested, row, column, mbWidth, mbHeight);
        const int centreCost = cost(centre) * centreWeight / 4;
        const MotionVector other = SearchByMatch(picture, reference, row, column, mbWidth, mbHeight, centre,
                                                 centreCost, sides, kMotionSearchRadius);
        const bool same = other.x == centre.x && other.y == centre.y;
        if ((same ? centreCost : cost(other)) * weight < cost(best) * 4) best = other;
    };
    const MacroblockInfo* const m = motion ? &motion[row * mbWidth + column] : nullptr;
    if (!m) return best;
    if (!m->notCoded && m->mbType < 3) {
        const MotionVector colocated = ClampToPicture(RecordVector(*m, vectorShift), row, column, mbWidth, mbHeight);
        if (colocated.x || colocated.y) searchAround(colocated, 2, 4);
    }
    // An object that moved onto the macroblock since then: its motion wins
    // only where it matches at two thirds of the cost, and an intact side
    // checks it (the side it came from is often a lost one).
    if (IntactSides(damage, row, column, mbWidth, mbHeight).any()) {
        const Projection projection = ProjectMotion(motion, row, column, mbWidth, mbHeight, vectorShift, *m);
        if (projection.movesOnto) searchAround(projection.vector, 4, 6);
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
                  const uint8_t* damage, const MacroblockInfo* motion, int vectorShift, const Departure& departure) {
    constexpr int kSceneStep = 30;
    constexpr int kSceneMatch = 15;
    if (departure.samples == 0 || departure.sum <= kSceneStep * departure.samples) return false;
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

// The guess that would have rebuilt best the decoded macroblocks beside
// lost ones, had they been lost: the truth is known there, and the lost
// ones' motion is much like theirs. Ties keep the surroundings' search.
Guess ChooseGuess(const PicturePlanes& picture, const ReferencePlanes& reference, int mbWidth, int mbHeight,
                  const uint8_t* damage, const MacroblockInfo* motion, int vectorShift) {
    constexpr Guess kGuesses[3] = {Guess::kMatchSurroundings, Guess::kNoMotion, Guess::kNeighbourMotion};
    int64_t costs[3] = {};
    auto lost = [&](int index) {
        return damage[index] == kMacroblockMissing || damage[index] == kMacroblockTextureLost;
    };
    for (int index = 0; index < mbWidth * mbHeight; ++index) {
        if (damage[index] != kMacroblockDecoded) continue;
        const int row = index / mbWidth;
        const int column = index % mbWidth;
        const bool besideLost = (row > 0 && lost(index - mbWidth)) || (row + 1 < mbHeight && lost(index + mbWidth)) ||
                                (column > 0 && lost(index - 1)) || (column + 1 < mbWidth && lost(index + 1));
        if (!besideLost) continue;
        for (int k = 0; k < 3; ++k) {
            const MotionVector v = SearchPreviousAnchor(picture, reference, row, column, mbWidth, mbHeight, damage,
                                                        motion, vectorShift, kGuesses[k]);
            costs[k] += InteriorCost(picture, reference, row, column, v);
        }
    }
    int choice = 0;
    for (int k = 1; k < 3; ++k)
        if (costs[k] < costs[choice]) choice = k;
    return kGuesses[choice];
}

// A macroblock read back after damage in a still picture that departs from
// the anchor at its place by more than two levels a sample, while the
// decoded macroblocks beside it hold to it (a level a sample at most), was
// misread: a still picture does not change in one macroblock amid still
// ones, and misread texture can join its surroundings at the edges.
bool DepartsAloneFromStillAnchor(const PicturePlanes& picture, const ReferencePlanes& reference, int row, int column,
                                 int mbWidth, int mbHeight, const uint8_t* damage) {
    constexpr int kDeparting = 2 * 256;
    constexpr int kHolding = 256;
    if (InteriorCost(picture, reference, row, column, MotionVector{}) <= kDeparting) return false;
    int holding = 0;
    for (int k = 0; k < 4; ++k) {
        const int r = row + kRowStep[k];
        const int c = column + kColumnStep[k];
        if (r < 0 || c < 0 || r >= mbHeight || c >= mbWidth || damage[r * mbWidth + c] != kMacroblockDecoded) continue;
        if (InteriorCost(picture, reference, r, c, MotionVector{}) > kHolding) return false;
        ++holding;
    }
    return holding > 0;
}

// Whether the DCs of the macroblocks that lost their texture were misread
// too: the picture stands still (StandsStill) and more than three quarters
// of them depart from the anchor by their DCs. A still picture changes in
// a few places; one misread DC or quantiser, which all the DCs after it in
// the packet are predicted or scaled with, changes all of them. The DCs
// then prove nothing, and the anchor stands for every macroblock whose
// texture was lost.
bool DcsMisread(const PicturePlanes& picture, const ReferencePlanes& reference, int mbWidth, int mbHeight,
                const uint8_t* damage, const MacroblockInfo* motion, int vectorShift, Guess guess,
                const Departure& departure) {
    if (!StandsStill(departure)) return false;
    int textureLost = 0;
    int departing = 0;
    for (int index = 0; index < mbWidth * mbHeight; ++index) {
        if (damage[index] != kMacroblockTextureLost) continue;
        const int row = index / mbWidth;
        const int column = index % mbWidth;
        const MotionVector v = SearchPreviousAnchor(picture, reference, row, column, mbWidth, mbHeight, damage,
                                                    motion, vectorShift, guess);
        ++textureLost;
        departing += !MatchesByDc(picture, reference, row, column, v);
    }
    return 4 * departing > 3 * textureLost;
}

}  // namespace

void ConcealIntra(const PicturePlanes& picture, const ReferencePlanes* reference, int mbWidth, int mbHeight,
                  uint8_t* damage, const MacroblockInfo* motion, int vectorShift) {
    // How far the decoded macroblocks depart from the anchor tells a cut
    // and a still picture alike.
    const Departure departure =
        reference ? DecodedDeparture(picture, *reference, mbWidth, mbHeight, damage) : Departure{0, 0};
    if (reference && SceneChanged(picture, *reference, mbWidth, mbHeight, damage, motion, vectorShift, departure))
        reference = nullptr;
    const Guess guess = reference ? ChooseGuess(picture, *reference, mbWidth, mbHeight, damage, motion, vectorShift)
                                  : Guess::kMatchSurroundings;
    const bool dcsMisread = reference && DcsMisread(picture, *reference, mbWidth, mbHeight, damage, motion,
                                                    vectorShift, guess, departure);
    for (int row = 0; row < mbHeight; ++row) {
        for (int column = 0; column < mbWidth; ++column) {
            const int index = row * mbWidth + column;
            if (damage[index] == kMacroblockTextureLost && reference) {
                const MotionVector v = SearchPreviousAnchor(picture, *reference, row, column, mbWidth, mbHeight,
                                                            damage, motion, vectorShift, guess);
                if (dcsMisread || MatchesByDc(picture, *reference, row, column, v) ||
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
            // than the moved anchor does, the anchor replaces it; in a still
            // picture also where it departs from the still anchor alone.
            if (damage[index] == kMacroblockReadBack && reference) {
                if (StandsStill(departure) &&
                    DepartsAloneFromStillAnchor(picture, *reference, row, column, mbWidth, mbHeight, damage)) {
                    Predict(picture, *reference, row, column, MotionVector{}, false, nullptr);
                    damage[index] = kMacroblockReadBackReplaced;
                    continue;
                }
                const MotionVector v = SearchPreviousAnchor(picture, *reference, row, column, mbWidth, mbHeight,
                                                            damage, motion, vectorShift, guess);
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
                        SearchPreviousAnchor(picture, *reference, row, column, mbWidth, mbHeight, damage, motion,
                                             vectorShift, guess),
                        false, nullptr);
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
