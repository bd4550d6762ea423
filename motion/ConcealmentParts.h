// What the concealment routines share: the vectors they may try, the
// predictions they make and the boundary match that chooses among them.
#pragma once
#include <cstdint>

#include "motion/Concealment.h"

namespace m4v {

inline bool Usable(const uint8_t* damage, int index) { return damage[index] != kMacroblockMissing; }

// The vector (half samples) clamped so that the macroblock it moves, and
// `margin` samples around it, stay inside the reference's border.
MotionVector ClampInsideBorder(MotionVector v, int row, int column, int mbWidth, int mbHeight, int margin);

// A concealment vector reaches as far past the picture as the decoder's
// clipping lets a coded one: the whole macroblock in the reference's border
// (beyond it the border's edge repeats). An object that enters through the
// picture's edge moves that far.
MotionVector ClampToPicture(MotionVector v, int row, int column, int mbWidth, int mbHeight);

// Half-sample vector of a whole macroblock record: the mean of its four
// block vectors for an INTER4V one, its only vector otherwise.
MotionVector RecordVector(const MacroblockInfo& info, int vectorShift);

// Median of n values (n > 0); sorts them.
int16_t MedianOf(int16_t* values, int n);

// Predicts the three planes of one macroblock from `ref` moved by the
// half-sample vector v; `average` blends it into what the picture holds.
void Predict(const PicturePlanes& picture, const ReferencePlanes& ref, int row, int column, MotionVector v,
             bool average, uint8_t* scratch);

// Which sides of the macroblock border usable samples: above, below, left,
// right.
struct Sides {
    bool has[4];
    bool any() const { return has[0] || has[1] || has[2] || has[3]; }
    int count() const { return has[0] + has[1] + has[2] + has[3]; }
};

Sides UsableSides(const uint8_t* damage, int row, int column, int mbWidth, int mbHeight);

// The usable sides whose neighbour is intact: decoded in this picture (or
// rebuilt from its own vectors without lost texture), not concealed, as a
// concealed one only continues a guess.
Sides IntactSides(const uint8_t* damage, int row, int column, int mbWidth, int mbHeight);

// A half-sample vector in the stream's units (vectorShift 2: quarter
// samples), as the records keep vectors.
inline MotionVector StreamUnits(MotionVector v, int vectorShift) {
    const int scale = 1 << (vectorShift - 1);
    return MotionVector{static_cast<int16_t>(v.x * scale), static_cast<int16_t>(v.y * scale)};
}

// Outer boundary matching: how far the samples of `ref` around the block
// moved by the half-sample v (a band `band` samples deep on each usable side)
// depart from the samples around the macroblock in the picture. Where the
// surroundings moved by v, the lost macroblock likely moved with them.
int OuterBoundaryCost(const PicturePlanes& picture, const ReferencePlanes& ref, int row, int column, MotionVector v,
                      const Sides& sides, int band);

// How a block of 16x16 luminance samples (`block`, rows `blockStride`
// apart), put in macroblock (row, column), joins the picture's samples next
// to it on `sides`: the sum of the steps across those edges.
int EdgeSteps(const PicturePlanes& picture, int row, int column, const Sides& sides, const uint8_t* block,
              int blockStride);

// How far the macroblock's own luminance departs from `ref` moved by the
// half-sample v.
int InteriorCost(const PicturePlanes& picture, const ReferencePlanes& ref, int row, int column, MotionVector v);

// How far the decoded macroblocks' luminance (kMacroblockDecoded in
// `damage`) departs from the reference's at the same place: the sum and the
// count of the samples looked at (every other sample of every other row
// tells it well enough).
struct Departure {
    int64_t sum;
    int64_t samples;
};

Departure DecodedDeparture(const PicturePlanes& picture, const ReferencePlanes& reference, int mbWidth,
                           int mbHeight, const uint8_t* damage);

// Whether the picture stands still: its decoded macroblocks depart from the
// reference by at most a level a sample on average (quantisation alone
// where nothing moves).
inline bool StandsStill(const Departure& d) { return d.samples > 0 && d.sum <= d.samples; }

// The motion of a whole picture as a plane over the macroblock grid,
// fitted by least squares to the vectors of its coded inter macroblocks:
// x = x0 + xc * column + xr * row (half samples), y alike. Pans, zooms and
// slow turns of the camera follow it; where it fits, it knows the motion of
// a lost macroblock more finely than any one neighbour.
struct GlobalMotion {
    double x[3];
    double y[3];
    // Mean distance (|dx| + |dy|, half samples) of the fitted vectors from
    // the plane: small where the camera moves the whole picture, large where
    // objects move on their own.
    double departure;
    bool fitted;  // enough vectors, not all in one row or column
    MotionVector At(int row, int column) const;
};

// Fits over the macroblocks `damage` marks decoded that are inter and coded
// (skipped ones say nothing of how the camera moved).
GlobalMotion FitGlobalMotion(const MacroblockInfo* infos, const uint8_t* damage, int mbWidth, int mbHeight,
                             int vectorShift);

// Motion projected on into this picture from `previous`, the records of
// the picture before: the vector (other than that of `own`, the co-located
// record) of the coded macroblock that, moved on by it once more, covers
// most of this macroblock, if any covers more than a quarter. Catches an
// object moving onto a macroblock its co-located vector knows nothing of.
struct Projection {
    MotionVector vector;
    bool found;
    // It covers half the macroblock or more and moves more than a sample,
    // where the co-located macroblock held still (skipped, intra, or moved
    // a sample at most).
    bool movesOnto;
};

Projection ProjectMotion(const MacroblockInfo* previous, int row, int column, int mbWidth, int mbHeight,
                         int vectorShift, const MacroblockInfo& own);

// Depth of the band the outer boundary match compares.
constexpr int kMatchBand = 2;

// The vector around `centre` (half samples) whose outer boundary match is
// lowest, each half sample away from `centre` adding an eighth of a level
// for each sample compared: every whole-sample step within `radius` whole
// samples, then the half-sample steps around the best. `centre` itself costs
// `centreCost` and wins ties. For lost areas without vectors of their own (intra
// pictures): a small motion search over the reference.
MotionVector SearchByMatch(const PicturePlanes& picture, const ReferencePlanes& ref, int row, int column,
                           int mbWidth, int mbHeight, MotionVector centre, int centreCost, const Sides& sides,
                           int radius);

}  // namespace m4v
