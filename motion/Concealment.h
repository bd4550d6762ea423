// Concealment of the macroblocks a damaged picture lost: motion-compensated
// from the vectors around them in predicted pictures, from the previous
// anchor or by spatial interpolation in intra pictures. Each routine takes
// the picture's planes, the per-macroblock records and the damage map, and
// marks what it conceals kMacroblockConcealed.
#pragma once
#include <cstdint>

#include "core/DecoderState.h"
#include "core/FrameStore.h"

namespace m4v {

// Origins (first visible sample) and strides of Y, Cb, Cr. Reference planes
// carry the frame store's borders (kLumaBorder, kChromaBorder) around a
// picture of whole macroblocks.
struct PicturePlanes {
    uint8_t* plane[3];
    int stride[3];
};

struct ReferencePlanes {
    const uint8_t* plane[3];
    int stride[3];
    int width;  // luminance samples, borders left out
    int height;
};

PicturePlanes PlanesOf(const FrameBuffer& frame);
ReferencePlanes ReferenceOf(const FrameBuffer& frame, int mbWidth, int mbHeight);

// Macroblocks of the damage map neither kMacroblockDecoded nor
// kMacroblockReadBack (texture recovered): how damaged the picture is.
int CountDamagedMacroblocks(const uint8_t* damage, int count);

// P- and S-VOPs: each missing macroblock is predicted from `reference`
// with the vector of its co-located record in `colocated` (the motion of
// the picture before), alone where no intact neighbour can check it;
// otherwise with the vector among it, no motion, the usable neighbours'
// vectors in `infos`, their median and the motion of `previous` (the
// records of the picture before as it was decoded) projected on into this
// picture that the outer boundary match finds best. A projected vector that
// moves onto a macroblock whose co-located one held still is preferred, and
// replaces the co-located vector where no intact neighbour can check it.
// Where the runner-up matches nearly as well, the two predictions are
// averaged.
// A concealed macroblock's record in `infos` receives the vector used, as an
// inter macroblock, for the pictures that predict from this one.
// `colocated` may be `infos` itself. vectorShift: 1 for half-sample, 2 for
// quarter-sample vectors.
void ConcealPredicted(const PicturePlanes& picture, const ReferencePlanes& reference, int mbWidth, int mbHeight,
                      MacroblockInfo* infos, const MacroblockInfo* colocated, const MacroblockInfo* previous,
                      uint8_t* damage, int vectorShift);

// B-VOPs: each missing macroblock averages both references moved by the
// co-located vector of the backward anchor scaled as direct mode scales it
// (trb/trd forward, (trb - trd)/trd backward; an intra co-located macroblock
// gives no motion), unless intact neighbours on two sides or more show that
// the motion of a usable neighbour (`motion`, the B-VOP's as decoded)
// continues its surroundings better: by the outer boundary match, direct
// mode at half its cost. A macroblock whose co-located one was skipped copies
// the forward reference, as decoding does. Each concealed macroblock's motion
// goes into `motion` (may be null: no neighbour candidates).
void ConcealBidirectional(const PicturePlanes& picture, const ReferencePlanes& forward,
                          const ReferencePlanes& backward, int mbWidth, int mbHeight,
                          const MacroblockInfo* colocated, BidirectionalMotion* motion, uint8_t* damage,
                          int vectorShift, int trb, int trd);

// I-VOPs: copies the samples of `reference` (the previous anchor) that a
// small search by the outer boundary match finds the lost macroblock's
// surroundings came from, around no motion and around the co-located vector
// of `motion` (the records of the last predicted VOP, or null), when it has
// planes; otherwise interpolates each missing macroblock from the edges of
// its usable neighbours, each weighted by its nearness. A macroblock left
// with its DC alone takes the found samples where their block means agree
// with its DCs, or where they continue its surroundings better; one decoded
// from texture read back after damage (kMacroblockReadBack) where they
// continue its surroundings better. An anchor that shows another scene (its
// samples far from the decoded ones at the same place, and the lost
// macroblocks' surroundings matching it badly) counts as none.
void ConcealIntra(const PicturePlanes& picture, const ReferencePlanes* reference, int mbWidth, int mbHeight,
                  uint8_t* damage, const MacroblockInfo* motion, int vectorShift);

}  // namespace m4v
