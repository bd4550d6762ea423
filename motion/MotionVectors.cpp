// Motion vector decoding (ISO/IEC 14496-2 7.6.3), prediction, clipping into
// the bordered reference, chrominance derivation and direct-mode vectors.
#include "motion/MotionVectors.h"

#include <array>
#include <cstddef>
#include <cstdlib>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "core/FrameStore.h"

namespace m4v {

namespace {

// One entry of the motion vector VLC: magnitude and code length without the
// sign bit.
struct MvdEntry {
    uint8_t magnitude;
    // Length of the code in bits, which is what DecodeComponent skips after a match. Zero, the
    // value of an unfilled slot, stands for no code.
    uint8_t length;
};

// Table B-12 without the sign bit, by magnitude 0..32: code and length.
constexpr uint16_t kMvdCodes[33][2] = {
    {0x1, 1},   {0x1, 2},   {0x1, 3},   {0x1, 4},   {0x3, 6},   {0x5, 7},   {0x4, 7},   {0x3, 7},
    {0xB, 9},   {0xA, 9},   {0x9, 9},   {0x11, 10}, {0x10, 10}, {0xF, 10},  {0xE, 10},  {0xD, 10},
    {0xC, 10},  {0xB, 10},  {0xA, 10},  {0x9, 10},  {0x8, 10},  {0x7, 10},  {0x6, 10},  {0x5, 10},
    {0x4, 10},  {0x7, 11},  {0x6, 11},  {0x5, 11},  {0x4, 11},  {0x3, 11},  {0x2, 11},  {0x3, 12},
    {0x2, 12},
};

// Codes are looked up by their next 12 bits b: b >= 128 (at most four
// leading zeros) in the long table by (b - 128) >> 5, else in the short
// table by b. Entries 0 and 1 of the short table (eleven zeros) stay invalid.
struct MvdTables {
    // The largest 12-bit value, 4095, lands on (4095 - 128) >> 5 = 123, hence 124 slots. The codes
    // that start at 128 or above have at most 7 bits, so the five bits dropped by the shift never
    // tell two of them apart.
    std::array<MvdEntry, 124> longCodes{};
    std::array<MvdEntry, 128> shortCodes{};
};

// Fills the tables by giving each code every 12-bit value that begins with it. Magnitude 4 (code
// 3, 6 bits) starts at 3 << 6 = 192 and covers 64 values, up to 255, which fall into long slots 2
// and 3. Changing the split at 128 or the shift by 5 means changing DecodeComponent too.
constexpr MvdTables BuildMvdTables() {
    MvdTables t{};
    for (int magnitude = 0; magnitude <= 32; ++magnitude) {
        const int code = kMvdCodes[magnitude][0];
        const int length = kMvdCodes[magnitude][1];
        const int first = code << (12 - length);
        const int count = 1 << (12 - length);
        for (int b = first; b < first + count; ++b) {
            const MvdEntry e{static_cast<uint8_t>(magnitude), static_cast<uint8_t>(length)};
            if (b >= 128) {
                t.longCodes[(b - 128) >> 5] = e;
            } else {
                t.shortCodes[b] = e;
            }
        }
    }
    return t;
}

// Built at compile time, so the lookup needs no initialisation call.
constexpr MvdTables kMvdTables = BuildMvdTables();

// One component of a motion vector difference.
int DecodeComponent(Bitstream& bs, int fcode, int32_t* out) {
    // Peeks the longest code's 12 bits without consuming them; only the length of the code found
    // is skipped afterwards.
    const uint32_t b = PeekBits(bs, 12);
    MvdEntry e;
    if (b >= 128) {
        e = kMvdTables.longCodes[(b - 128) >> 5];
    } else if (b < 2) {
        // Fails before any bit is consumed and leaves *out unwritten.
        return kStreamError;
    } else {
        e = kMvdTables.shortCodes[b];
    }
    SkipBits(bs, e.length);
    // A zero difference ends here: neither a sign bit nor residual bits follow its code, and
    // reading them would put the reader out of step with the stream.
    if (e.magnitude == 0) {
        *out = 0;
        return kOk;
    }
    const bool negative = GetBit(bs) != 0;
    int32_t value = e.magnitude;
    // With fcode above 1, the magnitude picks a group of 1 << rSize values and the residual a
    // place in it. For fcode 3, magnitude 5 and residual 3 this gives (4 << 2) + 3 + 1 = 20. The
    // largest result, 32 << rSize, equals the `high` that DecodeMotionVector wraps with.
    if (fcode != 1) {
        const int rSize = fcode - 1;
        const int32_t residual = static_cast<int32_t>(GetBits(bs, rSize));
        value = ((value - 1) << rSize) + residual + 1;
    }
    *out = negative ? -value : value;
    return kOk;
}

// Adds the difference and folds the sum back into [-high, high). With high 32, predictor 30 and
// difference 5 give 35, which becomes -29. One fold is enough for a predictor already in that
// range, since a decoded difference is never larger than high.
int16_t WrapComponent(int32_t predictor, int32_t difference, int32_t high) {
    int32_t v = predictor + difference;
    if (v < -high) {
        v += 2 * high;
    } else if (v >= high) {
        v -= 2 * high;
    }
    return static_cast<int16_t>(v);
}

// Median prediction from candidates L, A, R; null marks an unavailable one.
MotionVector PredictFromCandidates(const MotionVector* l, const MotionVector* a, const MotionVector* r) {
    const MotionVector* c[3] = {l, a, r};
    const MotionVector* available[3] = {};
    int count = 0;
    for (const MotionVector* v : c) {
        if (v != nullptr) available[count++] = v;
    }
    // A single candidate is taken as it is, while two are joined by a zero as the third: 6 and 10
    // predict 6, but 6 and -4 predict 0.
    switch (count) {
        case 0:
            return {0, 0};
        case 1:
            return *available[0];
        case 2:
            return {Median3(available[0]->x, available[1]->x, 0), Median3(available[0]->y, available[1]->y, 0)};
        default:
            return {Median3(l->x, a->x, r->x), Median3(l->y, a->y, r->y)};
    }
}

// The left, above and above-right neighbours of the macroblock at (row,
// column) that may serve as predictors; null where a candidate lies outside
// the VOP or outside the current video packet.
struct Neighbours {
    const MacroblockInfo* left;
    const MacroblockInfo* above;
    const MacroblockInfo* aboveRight;
};

// `current` must be an element of the picture's macroblock array, as the neighbours are found by
// stepping back from it by one record or about one row of records. The pointers returned refer to
// that same array.
Neighbours FindNeighbours(const DecoderState& s, const MacroblockInfo& current, int row, int column) {
    const int w = s.mb.width;
    // With resync markers disabled the availability flags are ignored and only the picture's edges
    // rule out a neighbour. Otherwise a flag cleared by InvalidatePacketNeighbours does so as
    // well.
    const bool checkPacket = s.vol.resync_marker_disable == 0;
    auto usable = [checkPacket](const MacroblockInfo* m) { return !checkPacket || m->available == 1; };
    Neighbours n{nullptr, nullptr, nullptr};
    const MacroblockInfo* cur = &current;
    if (column > 0 && usable(cur - 1)) n.left = cur - 1;
    if (row > 0) {
        if (usable(cur - w)) n.above = cur - w;
        if (column < w - 1 && usable(cur - w + 1)) n.aboveRight = cur - w + 1;
    }
    return n;
}

// The bound keeps the shifts and the residual bit count derived from fcode valid: 0 would ask for
// -1 residual bits.
bool ValidFcode(int fcode) { return fcode >= 1 && fcode <= 7; }

// Both limits are inclusive.
int32_t ClampComponent(int32_t v, int32_t lo, int32_t hi) {
    if (v < lo) return lo;
    if (v >= hi) return hi;
    return v;
}

// Halves with a floor, then sets the lowest bit if v was odd, so that quarter positions go to the
// half-sample one: 4 gives 2, while 5 and 7 both give 3. Negative values work alike, -5 giving -3.
int16_t ChromaHalf(int32_t v) { return static_cast<int16_t>((v >> 1) | (v & 1)); }

// Temporal scaling num * m / den for direct mode (truncating), 0 for a zero
// distance; 64-bit so that large tick distances cannot overflow.
int64_t Scale(int64_t m, int64_t num, int64_t den) { return den == 0 ? 0 : (num * m) / den; }

// Without a delta in the stream, no bits are read and both components are zero. A delta is coded
// with fcode 1 whatever the VOP's own fcode is.
int ReadDirectDelta(DecoderState& s, bool readDelta, int32_t* dx, int32_t* dy) {
    *dx = 0;
    *dy = 0;
    return readDelta ? DecodeVectorDifference(s, 1, dx, dy) : kOk;
}

// Forward and backward components from co-located component m and delta d.
void DeriveDirectPair(int64_t m, int64_t d, int64_t trb, int64_t trd, int64_t* forward, int64_t* backward) {
    *forward = Scale(m, trb, trd) + d;
    *backward = d != 0 ? *forward - m : Scale(m, trb - trd, trd);
}

}  // namespace

// The padded picture with 16 samples of border on each side; coordinates count from the picture's
// first sample, so the border has negative ones.
ReferenceArea LumaReferenceArea(const DecoderState& s) {
    const PaddedSize p = PaddedReferenceSize(s);
    return {-16, -16, p.width + 32, p.height + 32};
}

// The luminance area at half size, which leaves 8 samples of border on each side.
ReferenceArea ChromaReferenceArea(const DecoderState& s) {
    const PaddedSize p = PaddedReferenceSize(s);
    return {-8, -8, (p.width >> 1) + 16, (p.height >> 1) + 16};
}

// Orders p and q, then clamps r between them, which yields the middle value.
int16_t Median3(int16_t p, int16_t q, int16_t r) {
    int16_t lo = p;
    int16_t hi = q;
    if (lo > hi) {
        lo = q;
        hi = p;
    }
    if (r > hi) return hi;
    if (r < lo) return lo;
    return r;
}

// Reads x before y, as the stream has them. On failure the outputs may be partly written, so
// callers must not use them.
int DecodeVectorDifference(DecoderState& s, int fcode, int32_t* dx, int32_t* dy) {
    // A video packet header may replace the fcode without checking it.
    if (!ValidFcode(fcode)) return kStreamError;
    if (DecodeComponent(s.bs, fcode, dx) != kOk) return kStreamError;
    return DecodeComponent(s.bs, fcode, dy);
}

// On entry v holds the predictor, on success the decoded vector; a failure leaves the predictor in
// place. Both differences are read before v changes.
int DecodeMotionVector(DecoderState& s, MotionVector& v, int fcode) {
    int32_t dx = 0;
    int32_t dy = 0;
    if (DecodeVectorDifference(s, fcode, &dx, &dy) != kOk) return kStreamError;
    // For fcode 1 this is 32, which limits components to -32..31.
    const int32_t high = 16 << fcode;
    v.x = WrapComponent(v.x, dx, high);
    v.y = WrapComponent(v.y, dy, high);
    return kOk;
}

// Predicts from the blocks that touch this macroblock: the left one's upper right block (1) and
// the lower left block (2) of the two above. Only mv[0] is written. Later macroblocks predict from
// slots 1 to 3, so the caller has to fill those as well.
int DecodeMacroblockVector(DecoderState& s, MacroblockInfo& current, int row, int column) {
    const Neighbours n = FindNeighbours(s, current, row, column);
    current.mv[0] = PredictFromCandidates(n.left ? &n.left->mv[1] : nullptr, n.above ? &n.above->mv[2] : nullptr,
                                          n.aboveRight ? &n.aboveRight->mv[2] : nullptr);
    return DecodeMotionVector(s, current.mv[0], s.vop.vop_fcode_forward);
}

// Decodes the four blocks in raster order, each predicted from finished vectors of this macroblock
// as well as from neighbours, so the order cannot change.
int DecodeBlockVectors(DecoderState& s, MacroblockInfo& current, int row, int column) {
    const Neighbours n = FindNeighbours(s, current, row, column);
    MotionVector* mv = current.mv;
    const MotionVector* aboveRight = n.aboveRight ? &n.aboveRight->mv[2] : nullptr;

    // A vector that fails leaves it and those after it as the first: the
    // record of a macroblock lost there holds nothing of an older picture's.
    auto failed = [&](int k) {
        for (int j = k; j < 4; ++j) mv[j] = mv[0];
        return kStreamError;
    };
    mv[0] = PredictFromCandidates(n.left ? &n.left->mv[1] : nullptr, n.above ? &n.above->mv[2] : nullptr,
                                  aboveRight);
    // mv[0] still holds its predictor after a failure, and the other three blocks then copy it.
    if (DecodeMotionVector(s, mv[0], s.vop.vop_fcode_forward) != kOk) return failed(1);

    // Block 0 serves as the left candidate, so at least one candidate exists even at the picture's
    // corner.
    mv[1] = PredictFromCandidates(&mv[0], n.above ? &n.above->mv[3] : nullptr, aboveRight);
    if (DecodeMotionVector(s, mv[1], s.vop.vop_fcode_forward) != kOk) return failed(1);

    // Here block 1 takes the above-right place, as it lies diagonally above block 2.
    mv[2] = PredictFromCandidates(n.left ? &n.left->mv[3] : nullptr, &mv[0], &mv[1]);
    if (DecodeMotionVector(s, mv[2], s.vop.vop_fcode_forward) != kOk) return failed(2);

    // All three candidates lie inside this macroblock, so availability plays no part.
    mv[3] = PredictFromCandidates(&mv[2], &mv[0], &mv[1]);
    if (DecodeMotionVector(s, mv[3], s.vop.vop_fcode_forward) != kOk) return failed(3);
    return kOk;
}

// Decodes the two field vectors and leaves one combined frame vector in `current` for later
// prediction. If either fails, `current` keeps its old vectors.
int DecodeFieldVectors(DecoderState& s, MacroblockInfo& current, int row, int column, MotionVector* top,
                       MotionVector* bottom) {
    const Neighbours n = FindNeighbours(s, current, row, column);
    // Frame-vector candidates count field rows here: half their y.
    MotionVector c[3];
    const MotionVector* p[3] = {};
    const MacroblockInfo* sources[3] = {n.left, n.above, n.aboveRight};
    const int slot[3] = {1, 2, 2};
    for (int i = 0; i < 3; ++i) {
        if (sources[i] == nullptr) continue;
        c[i] = sources[i]->mv[slot[i]];
        // Division truncates towards zero, so -3 becomes -1. The copy in c leaves the neighbour's
        // record unchanged.
        c[i].y = static_cast<int16_t>(c[i].y / 2);
        p[i] = &c[i];
    }
    const MotionVector predictor = PredictFromCandidates(p[0], p[1], p[2]);
    *top = predictor;
    // Both fields start from the same predictor; the bottom vector is not predicted from the top
    // one.
    if (DecodeMotionVector(s, *top, s.vop.vop_fcode_forward) != kOk) return kStreamError;
    *bottom = predictor;
    if (DecodeMotionVector(s, *bottom, s.vop.vop_fcode_forward) != kOk) return kStreamError;

    const int32_t sx = top->x + bottom->x;
    const int32_t sy = top->y + bottom->y;
    // x is the mean, with an odd sum rounded to an odd result. y is the plain sum, because the
    // mean of two field-row vectors doubles when counted in frame rows. Top (3, 2) and bottom (4,
    // 5) give (3, 7).
    const MotionVector combined{static_cast<int16_t>((sx >> 1) | (sx & 1)), static_cast<int16_t>(sy)};
    // Fills all four slots, since neighbours read different ones depending on their position.
    for (MotionVector& v : current.mv) v = combined;
    return kOk;
}

// Short-header macroblocks have one vector, so every candidate comes from slot 0. The row at
// gobFirstRow and any before it use no candidate from above, which keeps prediction inside the
// group of blocks.
int DecodeShortHeaderVector(DecoderState& s, MacroblockInfo& current, int row, int column, int gobFirstRow) {
    const int w = s.mb.width;
    const MacroblockInfo* cur = &current;
    const bool aboveUsable = row > gobFirstRow;
    const MotionVector* l = column > 0 ? &(cur - 1)->mv[0] : nullptr;
    const MotionVector* a = aboveUsable ? &(cur - w)->mv[0] : nullptr;
    const MotionVector* r = aboveUsable && column < w - 1 ? &(cur - w + 1)->mv[0] : nullptr;
    current.mv[0] = PredictFromCandidates(l, a, r);
    return DecodeMotionVector(s, current.mv[0], 1);
}

// Limits a vector so that the block of `size` samples at (bx, by) stays within the area. With x0
// -16, width 384, bx 0, size 16 and unit 2, x may run from -32 to 704. Both limits are
// whole-sample positions, so a vector held at one needs no interpolation past the area.
void ClipVector(const ReferenceArea& area, int bx, int by, MotionVector in, MotionVector* out, int size, int unit) {
    const int32_t xlo = unit * (area.x0 - bx);
    const int32_t xhi = unit * (area.x0 + area.width - size - bx);
    const int32_t ylo = unit * (area.y0 - by);
    const int32_t yhi = unit * (area.y0 + area.height - size - by);
    out->x = static_cast<int16_t>(ClampComponent(in.x, xlo, xhi));
    out->y = static_cast<int16_t>(ClampComponent(in.y, ylo, yhi));
}

void ClipBlockVectors(const ReferenceArea& area, int x, int y, const MotionVector in[4], MotionVector out[4],
                      int unit) {
    for (int k = 0; k < 4; ++k) {
        // Each block is clipped at its own position, so four equal vectors may come out different:
        // for x 0 and unit 2, with the area starting at -16, block 0 stops at -32 and block 1 at
        // -48.
        ClipVector(area, x + 8 * (k & 1), y + 8 * (k >> 1), in[k], &out[k], 8, unit);
    }
}

void ClipFieldVector(const ReferenceArea& area, int x, int y, MotionVector in, MotionVector* out, int unit) {
    const int32_t xlo = unit * (area.x0 - x);
    const int32_t xhi = unit * (area.x0 + area.width - 16 - x);
    const int32_t ylo = unit * (area.y0 - y);
    const int32_t yhi = unit * (area.y0 + area.height - 16 - y);
    out->x = static_cast<int16_t>(ClampComponent(in.x, xlo, xhi));
    // The vector counts field rows and the limits frame rows, so y is doubled for the comparison
    // and halved afterwards. With a lower limit of -32, -20 becomes -40, is held at -32 and
    // returns as -16. For an even unit the halving is exact.
    out->y = static_cast<int16_t>(ClampComponent(2 * in.y, ylo, yhi) >> 1);
}

// Quarter-sample vectors are first brought to half samples, then halved again for the smaller
// chrominance planes.
MotionVector ChromaVector1(MotionVector luma, bool quarterSample, bool field) {
    if (!quarterSample) return {ChromaHalf(luma.x), ChromaHalf(luma.y)};
    const int32_t hx = luma.x / 2;
    // A field vector's y is floored where a frame vector's is truncated: -1 ends as -1 for a field
    // but as 0 for a frame.
    const int32_t hy = field ? (luma.y >> 1) : luma.y / 2;
    return {ChromaHalf(hx), ChromaHalf(hy)};
}

// Works on the sum of the four vectors, which counts sixteenths of a chrominance sample, so that
// rounding happens once at the end. Quarter-sample components are halved one by one before
// summing; halving the sum instead would give other results.
MotionVector ChromaVector4(const MotionVector luma[4], bool quarterSample) {
    static constexpr int32_t kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    int32_t sx = 0;
    int32_t sy = 0;
    for (int k = 0; k < 4; ++k) {
        sx += quarterSample ? luma[k].x / 2 : luma[k].x;
        sy += quarterSample ? luma[k].y / 2 : luma[k].y;
    }
    auto derive = [](int32_t sum) {
        const int32_t a = std::abs(sum);
        // Whole samples count two half samples each, and the table rounds the remaining
        // sixteenths: up to 2 go to 0, 3 to 13 to a half, 14 and 15 to the next whole sample. A
        // sum of 29 gives 2 + 1 = 3, 30 gives 2 + 2 = 4. Working on the absolute value keeps the
        // rounding symmetric about zero.
        const int32_t v = 2 * (a >> 4) + kRound[a & 15];
        return static_cast<int16_t>(sum < 0 ? -v : v);
    };
    return {derive(sx), derive(sy)};
}

// Splits each co-located vector by the time distances into a forward and a backward one. The
// results are not clipped here, and a failed read leaves both arrays untouched.
int DeriveDirectVectors(DecoderState& s, const MacroblockInfo& colocated, int32_t trb, int32_t trd, bool readDelta,
                        MotionVector forward[4], MotionVector backward[4]) {
    int32_t dx = 0;
    int32_t dy = 0;
    // One delta is read for the whole macroblock and applied to all four blocks.
    if (ReadDirectDelta(s, readDelta, &dx, &dy) != kOk) return kStreamError;
    const bool fourVectors = colocated.mbType == 2;
    for (int k = 0; k < 4; ++k) {
        // Unless the co-located macroblock has four vectors, its slot 0 serves every block.
        const MotionVector m = colocated.mv[fourVectors ? k : 0];
        int64_t fx, bx, fy, by;
        // x and y are derived apart, so a delta in one leaves the other purely scaled. With m 6,
        // trb 1 and trd 3, delta 0 gives 2 and -4; delta 1 gives 3 and, as forward minus m, -3.
        DeriveDirectPair(m.x, dx, trb, trd, &fx, &bx);
        DeriveDirectPair(m.y, dy, trb, trd, &fy, &by);
        forward[k] = {static_cast<int16_t>(fx), static_cast<int16_t>(fy)};
        backward[k] = {static_cast<int16_t>(bx), static_cast<int16_t>(by)};
    }
    return kOk;
}

int DeriveFieldDirectVectors(DecoderState& s, int forwardTopFieldReference, int forwardBottomFieldReference,
                             MotionVector colocatedTop, MotionVector colocatedBottom, int32_t trb, int32_t trd,
                             bool readDelta, MotionVector* forwardTop, MotionVector* forwardBottom,
                             MotionVector* backwardTop, MotionVector* backwardBottom) {
    // Q(t) rounds a frame distance to fields of directModePeriod ticks; with
    // no period recorded yet the distance is taken as it is.
    const int64_t period = s.frames.directModePeriod;
    // Rounds to the nearest period, halves away from zero: with period 2, 3 becomes 2 and -3
    // becomes -2.
    auto q = [period](int64_t t) -> int64_t {
        if (period == 0) return t;
        const int64_t half = period >> 1;
        return t >= 0 ? (t + half) / period : (t - half) / period;
    };
    int64_t deltaTop = forwardTopFieldReference;
    int64_t deltaBottom = forwardBottomFieldReference - 1;
    // The field order decides the direction in which a reference to the opposite field shifts the
    // distance.
    if (s.vop.top_field_first == 1) {
        deltaTop = -deltaTop;
        deltaBottom = -deltaBottom;
    }
    // Distances count fields, two to a frame period. With period 3, trd 9, trb 3 and a bottom
    // delta of -1, the bottom distances are 5 and 1. The same delta enters both, so their
    // difference, which scales the backward vector, does not depend on it.
    const int64_t trdTop = 2 * q(trd) + deltaTop;
    const int64_t trdBottom = 2 * q(trd) + deltaBottom;
    const int64_t trbTop = 2 * q(trb) + deltaTop;
    const int64_t trbBottom = 2 * q(trb) + deltaBottom;

    int32_t dx = 0;
    int32_t dy = 0;
    // Read before any distance is tested, so the bits are consumed even when both fields end up
    // with zero vectors.
    if (ReadDirectDelta(s, readDelta, &dx, &dy) != kOk) return kStreamError;

    // A zero field distance has no defined scaling: that field's vectors are
    // taken as zero.
    auto derive = [dx, dy](MotionVector m, int64_t trbField, int64_t trdField, MotionVector* f, MotionVector* b) {
        if (trdField == 0) {
            *f = {0, 0};
            *b = {0, 0};
            return;
        }
        int64_t fx, bx, fy, by;
        DeriveDirectPair(m.x, dx, trbField, trdField, &fx, &bx);
        // y is scaled and joined by the delta in frame rows, then halved with a floor to field
        // rows. An m.y of 3 at distances 1 and 3 without delta gives 2 and -4, stored as 1 and -2.
        DeriveDirectPair(2 * int64_t{m.y}, dy, trbField, trdField, &fy, &by);
        *f = {static_cast<int16_t>(fx), static_cast<int16_t>(fy >> 1)};
        *b = {static_cast<int16_t>(bx), static_cast<int16_t>(by >> 1)};
    };
    derive(colocatedTop, trbTop, trdTop, forwardTop, backwardTop);
    derive(colocatedBottom, trbBottom, trdBottom, forwardBottom, backwardBottom);
    return kOk;
}

// Marks up to n records before `current` as unavailable, so that FindNeighbours stops predicting
// across the packet boundary when resync markers are in use.
void InvalidatePacketNeighbours(DecoderState& s, MacroblockInfo* current, int n) {
    const ptrdiff_t before = current - s.mb.info;
    // FindNeighbours reaches back no further than one row, so clearing width + 1 records is enough
    // however large n is.
    ptrdiff_t count = n < s.mb.width + 1 ? n : s.mb.width + 1;
    // Keeps the loop from running past the start of the array: at index 3 at most three records
    // are cleared, at index 0 none.
    if (count > before) count = before;
    for (ptrdiff_t k = 1; k <= count; ++k) (current - k)->available = 0;
}

void ClearLeftVectorAtPacketStart(DecoderState& s, int index, int column) {
    // Overlapped prediction reads that vector for the macroblock below it.
    if (column == 0 || s.vol.obmc_disable == 0 || s.vol.resync_marker_disable) return;
    s.mb.info[index - 1].mv[3] = MotionVector{0, 0};
}

}  // namespace m4v
