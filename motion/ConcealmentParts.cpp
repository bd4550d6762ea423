// The concealment routines' shared vectors, predictions and boundary match.
#include "motion/ConcealmentParts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "kit/MotionCopy.h"
#include "motion/MotionVectors.h"

namespace m4v {

// Vectors count half samples, so each limit is twice a distance in samples. The lowest puts the
// block's left or top edge margin samples inside the border's outer edge, the highest does so for
// its right or bottom edge. At column 0 with margin 0, x may go down to -2 * kLumaBorder. Both
// limits are even, so with margin 0 a block at the highest one has no half-sample phase and reads
// nothing past the border.
MotionVector ClampInsideBorder(MotionVector v, int row, int column, int mbWidth, int mbHeight, int margin) {
    auto clamp = [margin](int value, int position, int count) {
        const int lowest = 2 * (margin - kLumaBorder - 16 * position);
        const int highest = 2 * (16 * count + kLumaBorder - 16 - margin - 16 * position);
        return static_cast<int16_t>(std::min(std::max(value, lowest), highest));
    };
    return MotionVector{clamp(v.x, column, mbWidth), clamp(v.y, row, mbHeight)};
}

MotionVector ClampToPicture(MotionVector v, int row, int column, int mbWidth, int mbHeight) {
    return ClampInsideBorder(v, row, column, mbWidth, mbHeight, 0);
}

// The result is in half samples whatever the stream's unit, so vectors of different records can be
// compared. A macroblock with four vectors (mbType 2) gives their mean; otherwise the first is
// multiplied by 4 to share the same divisor. vectorShift must be at least 1.
MotionVector RecordVector(const MacroblockInfo& info, int vectorShift) {
    int x = info.mv[0].x * 4;
    int y = info.mv[0].y * 4;
    if (info.mbType == 2) {
        x = y = 0;
        for (const MotionVector& v : info.mv) {
            x += v.x;
            y += v.y;
        }
    }
    // The divisor is 4 for half-sample and 8 for quarter-sample records. Halves round away from
    // zero, alike for both signs: a quarter-sample 5 becomes 20, then (20 + 4) / 8 = 3, and -5
    // becomes -3.
    const int divisor = 4 << (vectorShift - 1);
    auto mean = [divisor](int sum) {
        return sum >= 0 ? (sum + divisor / 2) / divisor : -((-sum + divisor / 2) / divisor);
    };
    return MotionVector{static_cast<int16_t>(mean(x)), static_cast<int16_t>(mean(y))};
}

// Sorts the caller's array in place, so anything that needs the original order must be copied out
// first. n must be at least 1. An even count gives the mean of the middle two, cut towards zero: 1
// and 4 give 2. Callers take x and y apart, so the pair may be a vector that no macroblock had.
int16_t MedianOf(int16_t* values, int n) {
    std::sort(values, values + n);
    return n % 2 ? values[n / 2] : static_cast<int16_t>((values[n / 2 - 1] + values[n / 2]) / 2);
}

// Takes v in half samples and does not clamp it; the caller has to keep the block within the
// border. With average set, the picture must already hold a first prediction: the second goes to
// scratch and is then averaged into the picture. Otherwise scratch is not touched and may be null.
void Predict(const PicturePlanes& picture, const ReferencePlanes& ref, int row, int column, MotionVector v,
             bool average, uint8_t* scratch) {
    const MotionVector chroma = ChromaVector1(v, false, false);
    for (int plane = 0; plane < 3; ++plane) {
        const int size = plane == 0 ? 16 : 8;
        const MotionVector w = plane == 0 ? v : chroma;
        uint8_t* dst = picture.plane[plane] + static_cast<ptrdiff_t>(size * row) * picture.stride[plane] + size * column;
        const uint8_t* src = Displace(
            ref.plane[plane] + static_cast<ptrdiff_t>(size * row) * ref.stride[plane] + size * column,
            ref.stride[plane], w, 1);
        uint8_t* target = average ? scratch : dst;
        // Scratch keeps a stride of 16 for the 8x8 chrominance blocks too, so one 16x16 buffer
        // serves the three planes in turn.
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

// The sides come in the order above, below, left, right, which the boundary costs rely on. The
// position tests run before the map is read: without them column 0 would take the last macroblock
// of the row above for its left neighbour.
Sides UsableSides(const uint8_t* damage, int row, int column, int mbWidth, int mbHeight) {
    const int index = row * mbWidth + column;
    return Sides{{row > 0 && Usable(damage, index - mbWidth), row + 1 < mbHeight && Usable(damage, index + mbWidth),
                  column > 0 && Usable(damage, index - 1), column + 1 < mbWidth && Usable(damage, index + 1)}};
}

// Usable neighbours less the concealed ones. ConcealPredicted marks macroblocks as it goes, so the
// answer for one place depends on what was concealed before it.
Sides IntactSides(const uint8_t* damage, int row, int column, int mbWidth, int mbHeight) {
    Sides sides = UsableSides(damage, row, column, mbWidth, mbHeight);
    const int index = row * mbWidth + column;
    // At the picture's edges some of these indices lie outside the map or in another row; testing
    // sides.has[k] first keeps them from being used.
    const int neighbours[4] = {index - mbWidth, index + mbWidth, index - 1, index + 1};
    for (int k = 0; k < 4; ++k)
        if (sides.has[k] && damage[neighbours[k]] == kMacroblockConcealed) sides.has[k] = false;
    return sides;
}

namespace {

double Determinant(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Solves m * out = r by Cramer's rule; det is m's determinant, not zero.
void Solve(const double m[3][3], double det, const double r[3], double out[3]) {
    for (int k = 0; k < 3; ++k) {
        double t[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) t[i][j] = j == k ? r[i] : m[i][j];
        out[k] = Determinant(t) / det;
    }
}

// A plane's value at a macroblock: c[0] + c[1] * column + c[2] * row.
double PlaneAt(const double c[3], int row, int column) { return c[0] + c[1] * column + c[2] * row; }

// Both passes of FitGlobalMotion use this one test, so the count from the first is the right
// divisor for the second. Intra macroblocks have no motion to offer, and concealed ones would feed
// guesses back into the fit.
bool FitsGlobalMotion(const MacroblockInfo& info, uint8_t damage) {
    return damage == kMacroblockDecoded && info.mbType < 3 && !info.notCoded;
}

// Luminance sample (x, y) of `ref` at half-sample position (2x + fx, 2y + fy).
inline int HalfSample(const uint8_t* p, int stride, int fx, int fy) {
    // Neighbours are read only along an axis with a half-sample phase, so a whole-sample position
    // on the last row or column stays in bounds. Halves round up: 10 and 11 give 11.
    if (!fx && !fy) return p[0];
    if (!fy) return (p[0] + p[1] + 1) >> 1;
    if (!fx) return (p[0] + p[stride] + 1) >> 1;
    return (p[0] + p[1] + p[stride] + p[stride + 1] + 2) >> 2;
}

}  // namespace

namespace {

// The macroblock's luminance beside the reference's moved by a half-sample
// vector: how far one sample departs from the other, counted from the
// macroblock's top left corner (the border around it too).
class MovedSamples {
public:
    // `reach`: how far past the macroblock Departure is asked for.
    MovedSamples(const PicturePlanes& picture, const ReferencePlanes& ref, int row, int column, MotionVector v,
                 int reach)
        : block_(picture.plane[0] + static_cast<ptrdiff_t>(16 * row) * picture.stride[0] + 16 * column),
          origin_(ref.plane[0]),
          stride_(picture.stride[0]),
          refStride_(ref.stride[0]),
          x0_(16 * column + (v.x >> 1)),
          y0_(16 * row + (v.y >> 1)),
          fx_(v.x & 1),
          fy_(v.y & 1),
          xLimit_(ref.width + kLumaBorder - 1),
          yLimit_(ref.height + kLumaBorder - 1),
          inside_(x0_ - reach >= -kLumaBorder && y0_ - reach >= -kLumaBorder &&
                  x0_ + 16 + reach <= xLimit_ && y0_ + 16 + reach <= yLimit_) {}
    // x and y may run from -reach to 15 + reach. The picture's side is not clamped, so the caller
    // may ask only for samples that exist there; the reference's side may lie anywhere.
    int Departure(int x, int y) const {
        const int here = block_[static_cast<ptrdiff_t>(y) * stride_ + x];
        if (inside_) {
            const uint8_t* p = origin_ + static_cast<ptrdiff_t>(y0_ + y) * refStride_ + x0_ + x;
            return std::abs(here - HalfSample(p, refStride_, fx_, fy_));
        }
        // Past the border its edge repeats, as it would for a wider one.
        const int ax = x0_ + x;
        const int ay = y0_ + y;
        // The four-sample mean serves all phases: without a horizontal phase a equals b and c
        // equals d, and (2a + 2c + 2) >> 2 is the same as (a + c + 1) >> 1. The result thus agrees
        // with HalfSample.
        const int a = At(ax, ay);
        const int b = At(ax + fx_, ay);
        const int c = At(ax, ay + fy_);
        const int d = At(ax + fx_, ay + fy_);
        return std::abs(here - ((a + b + c + d + 2) >> 2));
    }

private:
    // Coordinates count from the first visible sample, so the border's start at -kLumaBorder.
    int At(int x, int y) const {
        x = std::min(std::max(x, -kLumaBorder), xLimit_);
        y = std::min(std::max(y, -kLumaBorder), yLimit_);
        return origin_[static_cast<ptrdiff_t>(y) * refStride_ + x];
    }

    const uint8_t* block_;
    const uint8_t* origin_;
    int stride_;
    int refStride_;
    // Whole-sample position of the moved block, with the phase kept apart in fx_ and fy_. The
    // shift rounds down, so the phase adds to it for negative vectors too: -3 gives -2 and a phase
    // of 1, that is -1.5 samples.
    int x0_;
    int y0_;
    int fx_;
    int fy_;
    // Last column and row of the border, both readable.
    int xLimit_;
    int yLimit_;
    // True when the block, its reach and the one further sample that interpolation needs lie
    // within the border; Departure then skips the clamping.
    bool inside_;
};

}  // namespace

// Compares the band of picture samples around the macroblock with the band around the moved block
// in the reference: a vector that carries the surroundings well probably suits the macroblock too.
// The macroblock's own samples are not read, so it works before they are filled. Sums grow with
// the number of sides, so compare only costs taken with the same sides and band; with no sides
// every vector costs 0.
int OuterBoundaryCost(const PicturePlanes& picture, const ReferencePlanes& ref, int row, int column, MotionVector v,
                      const Sides& sides, int band) {
    const MovedSamples samples(picture, ref, row, column, v, band);
    int cost = 0;
    for (int d = 1; d <= band; ++d) {
        for (int k = 0; k < 16; ++k) {
            if (sides.has[0]) cost += samples.Departure(k, -d);
            if (sides.has[1]) cost += samples.Departure(k, 15 + d);
            if (sides.has[2]) cost += samples.Departure(-d, k);
            if (sides.has[3]) cost += samples.Departure(15 + d, k);
        }
    }
    return cost;
}

// Measures the seam instead: the outermost samples of a candidate block against the picture
// samples that touch them. Corner samples count once for each of their two sides.
int EdgeSteps(const PicturePlanes& picture, int row, int column, const Sides& sides, const uint8_t* block,
              int blockStride) {
    const int stride = picture.stride[0];
    const uint8_t* here = picture.plane[0] + static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
    int steps = 0;
    for (int k = 0; k < 16; ++k) {
        if (sides.has[0]) steps += std::abs(block[k] - here[k - stride]);
        if (sides.has[1]) steps += std::abs(block[15 * blockStride + k] - here[16 * stride + k]);
        if (sides.has[2]) steps += std::abs(block[k * blockStride] - here[k * stride - 1]);
        if (sides.has[3]) steps += std::abs(block[k * blockStride + 15] - here[k * stride + 16]);
    }
    return steps;
}

// Reads the macroblock's present samples, so they must already hold something worth matching.
int InteriorCost(const PicturePlanes& picture, const ReferencePlanes& ref, int row, int column, MotionVector v) {
    const MovedSamples samples(picture, ref, row, column, v, 0);
    int cost = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) cost += samples.Departure(x, y);
    return cost;
}

// Compares at the same place, without motion, every second sample of every second row: 64 per
// decoded macroblock. Where none was decoded both totals stay 0, so test samples before dividing
// by it.
Departure DecodedDeparture(const PicturePlanes& picture, const ReferencePlanes& reference, int mbWidth,
                           int mbHeight, const uint8_t* damage) {
    Departure d{0, 0};
    for (int index = 0; index < mbWidth * mbHeight; ++index) {
        if (damage[index] != kMacroblockDecoded) continue;
        const int row = index / mbWidth;
        const int column = index % mbWidth;
        for (int y = 0; y < 16; y += 2) {
            const uint8_t* here =
                picture.plane[0] + static_cast<ptrdiff_t>(16 * row + y) * picture.stride[0] + 16 * column;
            const uint8_t* there =
                reference.plane[0] + static_cast<ptrdiff_t>(16 * row + y) * reference.stride[0] + 16 * column;
            for (int x = 0; x < 16; x += 2) d.sum += std::abs(here[x] - there[x]);
            d.samples += 8;
        }
    }
    return d;
}

// Rounds to the nearest half sample. The result is not clamped and may point past the border.
MotionVector GlobalMotion::At(int row, int column) const {
    return MotionVector{static_cast<int16_t>(std::lround(PlaneAt(x, row, column))),
                        static_cast<int16_t>(std::lround(PlaneAt(y, row, column)))};
}

// Fits by least squares a plane over column and row to the x components and another to the y
// components, which covers pans as well as zooms and turns, where vectors change steadily across
// the picture.
GlobalMotion FitGlobalMotion(const MacroblockInfo* infos, const uint8_t* damage, int mbWidth, int mbHeight,
                             int vectorShift) {
    constexpr int kFewest = 8;
    double normal[3][3] = {};
    double sumX[3] = {};
    double sumY[3] = {};
    int count = 0;
    for (int row = 0; row < mbHeight; ++row) {
        for (int column = 0; column < mbWidth; ++column) {
            const int index = row * mbWidth + column;
            if (!FitsGlobalMotion(infos[index], damage[index])) continue;
            const MotionVector v = RecordVector(infos[index], vectorShift);
            const double f[3] = {1.0, static_cast<double>(column), static_cast<double>(row)};
            for (int a = 0; a < 3; ++a) {
                // Both fits share this matrix, since it depends on the positions alone: its first
                // entry is the count, the rest of its first row the sums of columns and rows.
                for (int b = 0; b < 3; ++b) normal[a][b] += f[a] * f[b];
                sumX[a] += f[a] * v.x;
                sumY[a] += f[a] * v.y;
            }
            ++count;
        }
    }
    GlobalMotion motion{};
    const double det = Determinant(normal);
    // Macroblocks that all lie on one line, such as a single row, leave the plane undetermined and
    // the determinant at zero; Solve would divide by it.
    if (count < kFewest || std::abs(det) < 1e-6) return motion;
    Solve(normal, det, sumX, motion.x);
    Solve(normal, det, sumY, motion.y);
    double departure = 0;
    for (int row = 0; row < mbHeight; ++row) {
        for (int column = 0; column < mbWidth; ++column) {
            const int index = row * mbWidth + column;
            if (!FitsGlobalMotion(infos[index], damage[index])) continue;
            const MotionVector v = RecordVector(infos[index], vectorShift);
            departure += std::abs(v.x - PlaneAt(motion.x, row, column)) + std::abs(v.y - PlaneAt(motion.y, row, column));
        }
    }
    // Mean over the fitted macroblocks of the x and y errors added together, in half samples. The
    // count is at least kFewest here.
    motion.departure = departure / count;
    motion.fitted = true;
    return motion;
}

namespace {

// A vector of the picture before, in half samples, moving more than one
// sample.
bool Moving(MotionVector v) { return std::abs(v.x) > 2 || std::abs(v.y) > 2; }

// The co-located macroblock of the picture before held still: skipped,
// intra, or moved a sample at most.
bool HeldStill(const MacroblockInfo& info, MotionVector v) { return info.notCoded || info.mbType >= 3 || !Moving(v); }

}  // namespace

// Assumes that blocks keep their speed, and picks the one whose continued path covers most of this
// macroblock.
Projection ProjectMotion(const MacroblockInfo* previous, int row, int column, int mbWidth, int mbHeight,
                         int vectorShift, const MacroblockInfo& own) {
    constexpr int kReach = 3;  // macroblocks: objects moving 48 samples a picture
    const MotionVector ownVector = RecordVector(own, vectorShift);
    Projection p{};
    // A block has to cover more than a quarter of the macroblock's 256 samples to count.
    int best = 64;
    for (int r = std::max(0, row - kReach); r <= std::min(mbHeight - 1, row + kReach); ++r) {
        for (int c = std::max(0, column - kReach); c <= std::min(mbWidth - 1, column + kReach); ++c) {
            const MacroblockInfo& info = previous[r * mbWidth + c];
            if (info.notCoded || info.mbType >= 3) continue;
            const MotionVector v = RecordVector(info, vectorShift);
            // The co-located vector is a candidate already, so finding it again would add nothing.
            if (v.x == ownVector.x && v.y == ownVector.y) continue;
            // The block came from v away, so it goes on to -v away.
            const int width = 16 - std::abs(32 * (c - column) - v.x) / 2;
            const int height = 16 - std::abs(32 * (r - row) - v.y) / 2;
            if (width <= 0 || height <= 0 || width * height <= best) continue;
            best = width * height;
            p.vector = v;
            p.found = true;
        }
    }
    // Replacing a still macroblock's motion asks for more: at least half of it covered, by a block
    // that really moves.
    p.movesOnto = p.found && best >= 128 && HeldStill(own, ownVector) && Moving(p.vector);
    return p;
}

// centreCost must be on the scale of the costs below (same sides, same band), as it is the one to
// beat; the centre comes back where nothing is strictly cheaper.
MotionVector SearchByMatch(const PicturePlanes& picture, const ReferencePlanes& ref, int row, int column,
                           int mbWidth, int mbHeight, MotionVector centre, int centreCost, const Sides& sides,
                           int radius) {
    // A macroblock holding parts that move apart (a still background and a
    // scrolling band) matches its surroundings along more than one vector,
    // the far ones moving its inner edges: of near matches the nearest wins.
    constexpr int kDistanceCost = 8;  // an eighth of a level a sample, each half sample
    // The distance charge scales with the number of samples compared, so it weighs the same for
    // one side as for four. With two sides, a step of one sample adds 8 * kMatchBand.
    const int samples = sides.count() * 16 * kMatchBand;
    MotionVector best = centre;
    int bestCost = centreCost;
    auto consider = [&](int x, int y) {
        // The distance is measured after clamping, so candidates beyond the limit are charged for
        // where they end up.
        const MotionVector c = ClampToPicture({static_cast<int16_t>(x), static_cast<int16_t>(y)}, row, column,
                                              mbWidth, mbHeight);
        const int cost = OuterBoundaryCost(picture, ref, row, column, c, sides, kMatchBand) +
                         samples * (std::abs(c.x - centre.x) + std::abs(c.y - centre.y)) / kDistanceCost;
        if (cost < bestCost) {
            bestCost = cost;
            best = c;
        }
    };
    // Steps of a whole sample first, (2 * radius + 1) squared positions, then the eight
    // half-sample positions around the winner.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) consider(centre.x + 2 * dx, centre.y + 2 * dy);
    // A copy, because consider changes best while the half-sample positions around it are still
    // being tried.
    const MotionVector whole = best;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) consider(whole.x + dx, whole.y + dy);
    return best;
}

// The planes point into the frame's own storage, so they are valid no longer than it is.
PicturePlanes PlanesOf(const FrameBuffer& frame) {
    return PicturePlanes{{frame.yOrigin, frame.uOrigin, frame.vOrigin}, {frame.yStride, frame.uStride, frame.vStride}};
}

// The size is in whole macroblocks; MovedSamples derives from it where the border ends.
ReferencePlanes ReferenceOf(const FrameBuffer& frame, int mbWidth, int mbHeight) {
    return ReferencePlanes{{frame.yOrigin, frame.uOrigin, frame.vOrigin},
                           {frame.yStride, frame.uStride, frame.vStride},
                           16 * mbWidth,
                           16 * mbHeight};
}

// Concealed macroblocks count as damaged too, so concealing the missing ones does not change the
// result.
int CountDamagedMacroblocks(const uint8_t* damage, int count) {
    int damaged = 0;
    for (int i = 0; i < count; ++i) damaged += damage[i] != kMacroblockDecoded && damage[i] != kMacroblockReadBack;
    return damaged;
}

}  // namespace m4v
