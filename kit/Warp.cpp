// Sprite warping and global motion compensation, ISO/IEC 14496-2 7.8:
// 7.8.4 sprite reference point decoding, 7.8.5 warping, 7.8.6 sample
// reconstruction and the global motion vector of a GMC macroblock.
//
// InitWarp turns the trajectory into, per plane, the numerators of the
// warped coordinates F and G as functions linear in the sample position, so
// the warping loops only add. One to three points give F = N // 2^shift with
// N linear (power-of-two "//" is a shift with a sign-dependent bias); four
// points give F = N // D with N and D linear and up to about 2^100 in size,
// kept in 128-bit arithmetic and divided natively whenever both fit 64 bits.
// Affine warps go in tiles; a tile whose samples all come from inside the
// reference takes the unclamped variant of kit/WarpTable.h.
#include "kit/Warp.h"

#include <algorithm>

#include "kit/CpuFeatures.h"
#include "kit/WarpTable.h"
#include "kit/x86/WarpX86.h"

namespace m4v {

namespace {

using Wide = WarpWide;
using Linear = WarpLinear;
using WideLinear = WarpWideLinear;

// Limits that keep every intermediate value inside its type: the header
// fields that feed InitWarp are 13-bit sizes and positions and warping
// vectors of at most 14 bits.
constexpr int32_t kMaxCoordinate = 1 << 14;
constexpr int32_t kMaxWarpingVector = 1 << 14;
// Perspective positions (1/s sample) are saturated to +-2^kSaturationBits;
// every position beyond the reference rectangle and its edge sample gives the
// edge sample, so saturation never changes a result.
constexpr int kSaturationBits = 22;

Wide WideFrom(int64_t v) { return {static_cast<uint64_t>(v), v < 0 ? ~0ull : 0ull}; }

Wide Add(Wide a, Wide b) {
    Wide r;
    r.lo = a.lo + b.lo;
    r.hi = a.hi + b.hi + (r.lo < a.lo ? 1u : 0u);
    return r;
}

Wide Negate(Wide a) {
    Wide r;
    r.lo = ~a.lo + 1;
    r.hi = ~a.hi + (r.lo == 0 ? 1u : 0u);
    return r;
}

Wide Sub(Wide a, Wide b) { return Add(a, Negate(b)); }
bool IsNegative(Wide a) { return (a.hi >> 63) != 0; }
bool IsZero(Wide a) { return a.lo == 0 && a.hi == 0; }
Wide Magnitude(Wide a) { return IsNegative(a) ? Negate(a) : a; }
bool LessUnsigned(Wide a, Wide b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }

Wide ShiftLeft(Wide a, int n) {  // 0 < n < 64
    return {a.lo << n, (a.hi << n) | (a.lo >> (64 - n))};
}

Wide ShiftRightOne(Wide a) { return {(a.lo >> 1) | (a.hi << 63), a.hi >> 1}; }

Wide MulUnsigned(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    return {(p00 & 0xffffffffu) | (mid << 32), p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32)};
}

// The callers keep |a * b| below 2^127.
Wide Mul(Wide a, int64_t b) {
    const bool negative = IsNegative(a) != (b < 0);
    const Wide ua = Magnitude(a);
    const uint64_t ub = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    Wide r = MulUnsigned(ua.lo, ub);
    r.hi += ua.hi * ub;
    return negative ? Negate(r) : r;
}

Wide Mul(int64_t a, int64_t b) { return Mul(WideFrom(a), b); }

// n /// d (nearest, halves toward plus infinity), saturated to
// +-2^kSaturationBits. A zero denominator (a degenerate perspective) gives
// position 0.
int64_t SaturatedRoundDiv(Wide n, Wide d) {
    if (IsZero(d)) return 0;
    const bool negative = IsNegative(n) != IsNegative(d);
    const Wide un = Magnitude(n), ud = Magnitude(d);
    int64_t q = int64_t{1} << kSaturationBits;
    if (un.hi == 0 && ud.hi == 0) {  // the usual case: native division
        const uint64_t rem = un.lo % ud.lo;
        // A half rounds the magnitude up for a positive result, down for a negative one.
        const bool up = negative ? rem > ud.lo - rem : rem >= ud.lo - rem;
        const uint64_t quotient = un.lo / ud.lo + (up ? 1u : 0u);
        if (quotient < static_cast<uint64_t>(q)) q = static_cast<int64_t>(quotient);
        return negative ? -q : q;
    }
    // floor((2|n| + |d|) / (2|d|)) is |n| / |d| rounded with halves up; one
    // less in the numerator rounds halves down.
    Wide rest = Add(ShiftLeft(un, 1), ud);
    if (negative) rest = Sub(rest, WideFrom(1));
    Wide step = ShiftLeft(ud, 1 + kSaturationBits);
    if (!LessUnsigned(rest, step)) return negative ? -q : q;
    q = 0;
    for (int bit = kSaturationBits - 1; bit >= 0; --bit) {
        step = ShiftRightOne(step);
        if (!LessUnsigned(rest, step)) {
            rest = Sub(rest, step);
            q |= int64_t{1} << bit;
        }
    }
    return negative ? -q : q;
}

// n // d for d > 0 (the standard's "//").
int64_t RoundDiv(int64_t n, int64_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

Wide At(const WideLinear& l, int64_t i, int64_t j) { return Add(Add(l.base, Mul(l.perI, i)), Mul(l.perJ, j)); }

int64_t PositionAt(const PlaneWarp& p, const Linear& l, int64_t i, int64_t j) {
    const int64_t n = l.base + l.perI * i + l.perJ * j;
    return (n + p.bias) >> p.shift;
}

void SetShift(PlaneWarp& p, int shift) {
    p.shift = shift;
    p.bias = (int64_t{1} << shift) >> 1;
}

// Folds the standard's relative positions (i - i0) into the base.
Linear Relative(int64_t base, int64_t perI, int64_t perJ, int64_t i0, int64_t j0) {
    return {base - perI * i0 - perJ * j0, perI, perJ};
}

WideLinear RelativeWide(Wide base, Wide perI, Wide perJ, int64_t i0, int64_t j0) {
    return {Sub(Sub(base, Mul(perI, i0)), Mul(perJ, j0)), perI, perJ};
}

int CeilLog2(int32_t v) {
    int n = 0;
    while ((int32_t{1} << n) < v) ++n;
    return n;
}

bool RectInRange(const WarpRect& r) {
    return r.x >= -kMaxCoordinate && r.x <= kMaxCoordinate && r.y >= -kMaxCoordinate && r.y <= kMaxCoordinate &&
           r.width <= kMaxCoordinate && r.height <= kMaxCoordinate;
}

WarpRect HalveRect(const WarpRect& r) { return {r.x / 2, r.y / 2, (r.width + 1) >> 1, (r.height + 1) >> 1}; }

void SetPlaneArea(PlaneWarp& p, const WarpRect& ref, const WarpRect& vop, int32_t blockSize) {
    p.ref = ref;
    p.dstX0 = vop.x;
    p.dstY0 = vop.y;
    p.dstX1 = vop.x + ((vop.width + blockSize - 1) & -blockSize);
    p.dstY1 = vop.y + ((vop.height + blockSize - 1) & -blockSize);
}

const WarpSpec* ValidSpec(const WarpSpec* spec) { return spec != nullptr && spec->ready ? spec : nullptr; }

// Planes warped together with the same positions (one luminance plane, or Cb
// and Cr).
struct PlaneSet {
    const uint8_t* ref[2];
    int refStep[2];
    uint8_t* dst[2];
    int dstStep[2];
};

int32_t Clamp(int64_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : static_cast<int32_t>(v));
}

// 7.8.6: bilinear interpolation at the position (F, G) in 1/s sample, every
// reference sample position clamped into the reference rectangle.
template <int kPlanes>
void WriteSample(const PlaneSet& planes, const PlaneWarp& p, const WarpSpec& spec, int64_t F, int64_t G,
                 int32_t i, int32_t j) {
    const int bits = spec.sampleBits;
    const int s = 1 << bits;
    const int rx = static_cast<int>(F & (s - 1));
    const int ry = static_cast<int>(G & (s - 1));
    const int64_t xi = F >> bits;
    const int64_t yi = G >> bits;
    const int32_t right = p.ref.x + p.ref.width - 1;
    const int32_t bottom = p.ref.y + p.ref.height - 1;
    const int32_t x0 = Clamp(xi, p.ref.x, right) - p.ref.x;
    const int32_t x1 = Clamp(xi + 1, p.ref.x, right) - p.ref.x;
    const int32_t y0 = Clamp(yi, p.ref.y, bottom) - p.ref.y;
    const int32_t y1 = Clamp(yi + 1, p.ref.y, bottom) - p.ref.y;
    for (int k = 0; k < kPlanes; ++k) {
        const uint8_t* row0 = planes.ref[k] + static_cast<intptr_t>(y0) * planes.refStep[k];
        const uint8_t* row1 = planes.ref[k] + static_cast<intptr_t>(y1) * planes.refStep[k];
        const int v = (s - ry) * ((s - rx) * row0[x0] + rx * row0[x1]) + ry * ((s - rx) * row1[x0] + rx * row1[x1]);
        planes.dst[k][static_cast<intptr_t>(j) * planes.dstStep[k] + i] =
            static_cast<uint8_t>((v + spec.roundingTerm) >> (2 * bits));
    }
}

template <int kPlanes>
void WarpLinear(const PlaneSet& planes, const PlaneWarp& p, const WarpSpec& spec, const WarpRect& r) {
    for (int32_t j = r.y; j < r.y + r.height; ++j) {
        int64_t nf = p.f.base + p.f.perI * r.x + p.f.perJ * j;
        int64_t ng = p.g.base + p.g.perI * r.x + p.g.perJ * j;
        for (int32_t i = r.x; i < r.x + r.width; ++i) {
            const int64_t F = (nf + p.bias) >> p.shift;
            const int64_t G = (ng + p.bias) >> p.shift;
            WriteSample<kPlanes>(planes, p, spec, F, G, i, j);
            nf += p.f.perI;
            ng += p.g.perI;
        }
    }
}

template <int kPlanes>
void WarpPerspective(const PlaneSet& planes, const PlaneWarp& p, const WarpSpec& spec, const WarpRect& r) {
    for (int32_t j = r.y; j < r.y + r.height; ++j) {
        Wide nf = At(p.pf, r.x, j);
        Wide ng = At(p.pg, r.x, j);
        Wide nd = At(p.pd, r.x, j);
        for (int32_t i = r.x; i < r.x + r.width; ++i) {
            WriteSample<kPlanes>(planes, p, spec, SaturatedRoundDiv(nf, nd), SaturatedRoundDiv(ng, nd), i, j);
            nf = Add(nf, p.pf.perI);
            ng = Add(ng, p.pg.perI);
            nd = Add(nd, p.pd.perI);
        }
    }
}

// The extremes of a linear numerator over a rectangle lie at its corners, and
// "//" is monotonic, so checking the corners shows whether any reference
// sample could fall outside the reference rectangle.
bool InsideReference(const PlaneWarp& p, const WarpSpec& spec, const WarpRect& r) {
    const int64_t s = int64_t{1} << spec.sampleBits;
    const int64_t minF = s * p.ref.x, maxF = s * (p.ref.x + p.ref.width - 1) - 1;
    const int64_t minG = s * p.ref.y, maxG = s * (p.ref.y + p.ref.height - 1) - 1;
    const int32_t is[2] = {r.x, r.x + r.width - 1};
    const int32_t js[2] = {r.y, r.y + r.height - 1};
    for (int32_t i : is) {
        for (int32_t j : js) {
            const int64_t F = PositionAt(p, p.f, i, j);
            const int64_t G = PositionAt(p, p.g, i, j);
            if (F < minF || F > maxF || G < minG || G > maxG) return false;
        }
    }
    return true;
}

// An affine tile whose reference samples all lie inside the reference goes
// to the unclamped warping; any other takes the clamped per-sample path
// (clamping changes nothing inside).
template <int kPlanes>
void WarpAffineTile(const PlaneSet& planes, const PlaneWarp& p, const WarpSpec& spec, const WarpRect& r) {
    if (p.shift > 30 || !InsideReference(p, spec, r)) {
        WarpLinear<kPlanes>(planes, p, spec, r);
        return;
    }
    const AffineBlock block = {
        {p.f.base + p.f.perI * r.x + p.f.perJ * r.y + p.bias, p.f.perI, p.f.perJ},
        {p.g.base + p.g.perI * r.x + p.g.perJ * r.y + p.bias, p.g.perI, p.g.perJ},
        p.shift,
        spec.sampleBits,
        spec.roundingTerm,
        p.ref.x,
        p.ref.y,
        p.ref.width,
        r.width,
        r.height};
    AffinePlanes affine{};
    affine.count = kPlanes;
    for (int k = 0; k < kPlanes; ++k) {
        affine.ref[k] = planes.ref[k];
        affine.refStep[k] = planes.refStep[k];
        affine.dst[k] = planes.dst[k] + static_cast<intptr_t>(r.y) * planes.dstStep[k] + r.x;
        affine.dstStep[k] = planes.dstStep[k];
    }
    WarpFunctions().warpAffine(affine, block);
}

// Affine warps go tile by tile, so that the tiles inside the reference (all
// of a GMC macroblock, most of a sprite) skip the clamping.
constexpr int32_t kTile = 16;

template <int kPlanes>
int WarpPlanes(const PlaneSet& planes, const PlaneWarp& p, const WarpSpec& spec, const WarpRect& r) {
    if (r.width < 0 || r.height < 0) return kBadSize;
    if (r.x < p.dstX0 || r.y < p.dstY0 || r.x + r.width > p.dstX1 || r.y + r.height > p.dstY1) return kBadArgument;
    for (int k = 0; k < kPlanes; ++k) {
        if (planes.refStep[k] < p.ref.width || planes.dstStep[k] < r.x + r.width) return kBadSize;
    }
    if (r.width == 0 || r.height == 0) return kOk;
    if (spec.perspective) {
        WarpPerspective<kPlanes>(planes, p, spec, r);
        return kOk;
    }
    for (int32_t y = r.y; y < r.y + r.height; y += kTile) {
        for (int32_t x = r.x; x < r.x + r.width; x += kTile) {
            const WarpRect tile{x, y, std::min(kTile, r.x + r.width - x), std::min(kTile, r.y + r.height - y)};
            WarpAffineTile<kPlanes>(planes, p, spec, tile);
        }
    }
    return kOk;
}

// The sum of the positions l /// 2^shift over the 16 x 16 samples from (x,
// y). Row j starts at c = A 2^shift + a and sample k (k perI = P[k] 2^shift +
// p[k]) lies at A + P[k] + (a + p[k] >= 2^shift): each row adds 16 A, the
// sum of P and a count of carries.
// Remainders of the type R hold any value below 2^shift; int32_t lets the
// carry count vectorise.
template <typename R>
int64_t SumPositions(const PlaneWarp& p, const Linear& l, int32_t x, int32_t y) {
    const int64_t mask = (int64_t{1} << p.shift) - 1;
    R remainder[16];
    int64_t quotients = 0;
    for (int k = 0; k < 16; ++k) {
        quotients += (k * l.perI) >> p.shift;
        remainder[k] = static_cast<R>((k * l.perI) & mask);
    }
    int64_t sum = 0;
    R thresholds[16];
    for (int32_t j = 0; j < 16; ++j) {
        const int64_t c = l.base + l.perI * x + l.perJ * (y + j) + p.bias;
        thresholds[j] = static_cast<R>(mask - (c & mask));
        sum += 16 * (c >> p.shift) + quotients;
    }
    int carries = 0;
    for (const R t : thresholds) {
        for (const R r : remainder) carries += r > t ? 1 : 0;
    }
    return sum + carries;
}

int64_t SumPositions(const PlaneWarp& p, const Linear& l, int32_t x, int32_t y) {
    return p.shift <= 30 ? SumPositions<int32_t>(p, l, x, y) : SumPositions<int64_t>(p, l, x, y);
}

}  // namespace

WarpTable MakeWarpTable(int level) {
    WarpTable t{&WarpAffinePortable};
#if defined(M4VDEC_KIT_X86)
    if (level >= kCpuSse2) t.warpAffine = &WarpAffineSse2;
    if (level >= kCpuSsse3) t.warpAffine = &WarpAffineSsse3;
#else
    (void)level;
#endif
    return t;
}

void WarpAffinePortable(const AffinePlanes& planes, const AffineBlock& b) {
    const int s = 1 << b.bits;
    for (int32_t j = 0; j < b.height; ++j) {
        for (int32_t i = 0; i < b.width; ++i) {
            const int64_t F = (b.f.start + b.f.perI * i + b.f.perJ * j) >> b.shift;
            const int64_t G = (b.g.start + b.g.perI * i + b.g.perJ * j) >> b.shift;
            const int rx = static_cast<int>(F & (s - 1));
            const int ry = static_cast<int>(G & (s - 1));
            const int32_t x0 = static_cast<int32_t>(F >> b.bits) - b.refX;
            const int32_t y0 = static_cast<int32_t>(G >> b.bits) - b.refY;
            for (int k = 0; k < planes.count; ++k) {
                const uint8_t* row0 = planes.ref[k] + static_cast<intptr_t>(y0) * planes.refStep[k];
                const uint8_t* row1 = row0 + planes.refStep[k];
                const int v = (s - ry) * ((s - rx) * row0[x0] + rx * row0[x0 + 1]) +
                              ry * ((s - rx) * row1[x0] + rx * row1[x0 + 1]);
                planes.dst[k][static_cast<intptr_t>(j) * planes.dstStep[k] + i] =
                    static_cast<uint8_t>((v + b.roundingTerm) >> (2 * b.bits));
            }
        }
    }
}

int InitWarp(WarpSpec* warpSpec, const int32_t du[4], const int32_t dv[4], int numPoints, int spriteEnable,
             int accuracy, int rounding, int quarterSample, int fcode, const WarpRect& referenceRect,
             const WarpRect& vopRect) {
    if (warpSpec == nullptr) return kNullPointer;
    WarpSpec& spec = *warpSpec;
    spec.ready = 0;
    if (numPoints > 0 && (du == nullptr || dv == nullptr)) return kNullPointer;
    const bool staticSprite = spriteEnable == 1;
    if (numPoints < 0 || numPoints > 4 || (numPoints == 4 && !staticSprite)) return kBadArgument;
    if (accuracy < 0 || accuracy > 3 || fcode < 1 || fcode > 7) return kBadArgument;
    if ((!staticSprite && rounding != 0 && rounding != 1) || (quarterSample != 0 && quarterSample != 1))
        return kBadArgument;
    if (referenceRect.width <= 0 || referenceRect.height <= 0 || vopRect.width <= 0 || vopRect.height <= 0)
        return kBadSize;
    if (!RectInRange(referenceRect) || !RectInRange(vopRect)) return kBadSize;
    for (int k = 0; k < numPoints; ++k) {
        if (du[k] < -kMaxWarpingVector || du[k] > kMaxWarpingVector || dv[k] < -kMaxWarpingVector ||
            dv[k] > kMaxWarpingVector)
            return kBadArgument;
    }

    spec.perspective = numPoints == 4;
    spec.sampleBits = accuracy + 1;
    const int64_t s = int64_t{1} << spec.sampleBits;
    spec.roundingTerm = static_cast<int32_t>(s * s / 2 - (staticSprite ? 0 : rounding));
    spec.quarterSample = quarterSample;
    spec.fcode = fcode;
    PlaneWarp& luma = spec.luma;
    PlaneWarp& chroma = spec.chroma;
    SetPlaneArea(luma, referenceRect, vopRect, 16);
    SetPlaneArea(chroma, HalveRect(referenceRect), HalveRect(vopRect), 8);

    // 7.8.4: VOP corner points (i0, j0) .. (i3, j3) and the sprite reference
    // points i' = (s / 2)(2 i + sum of du), in 1/s sample.
    const int64_t i0 = vopRect.x, j0 = vopRect.y, W = vopRect.width, H = vopRect.height;
    const int64_t i1 = i0 + W, j1 = j0, i2 = i0, j2 = j0 + H, i3 = i0 + W, j3 = j0 + H;
    int64_t u[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
    for (int k = 0; k < numPoints; ++k) {
        u[k] = du[k];
        v[k] = dv[k];
    }
    const int64_t half = s / 2;
    const int64_t ip0 = half * (2 * i0 + u[0]), jp0 = half * (2 * j0 + v[0]);
    const int64_t ip1 = half * (2 * i1 + u[1] + u[0]), jp1 = half * (2 * j1 + v[1] + v[0]);
    const int64_t ip2 = half * (2 * i2 + u[2] + u[0]), jp2 = half * (2 * j2 + v[2] + v[0]);
    const int64_t ip3 = half * (2 * i3 + u[3] + u[2] + u[1] + u[0]), jp3 = half * (2 * j3 + v[3] + v[2] + v[1] + v[0]);

    // Virtual sprite points (1/16 sample) at distances W' = 2^alpha and
    // H' = 2^beta, the smallest powers of two not below W and H; r = 16 / s.
    const int alpha = CeilLog2(vopRect.width), beta = CeilLog2(vopRect.height);
    const int rho = 3 - accuracy;
    const int64_t r = 16 / s, Wp = int64_t{1} << alpha, Hp = int64_t{1} << beta;
    const int64_t i1v = 16 * (i0 + Wp) + RoundDiv((W - Wp) * (r * ip0 - 16 * i0) + Wp * (r * ip1 - 16 * i1), W);
    const int64_t j1v = 16 * j0 + RoundDiv((W - Wp) * (r * jp0 - 16 * j0) + Wp * (r * jp1 - 16 * j1), W);
    const int64_t i2v = 16 * i0 + RoundDiv((H - Hp) * (r * ip0 - 16 * i0) + Hp * (r * ip2 - 16 * i2), H);
    const int64_t j2v = 16 * (j0 + Hp) + RoundDiv((H - Hp) * (r * jp0 - 16 * j0) + Hp * (r * jp2 - 16 * j2), H);
    // Chrominance formulas take luminance positions (4 ic - 2 i0 + 1) / 2,
    // the chrominance sample's centre; this is their constant part.
    const int64_t ci = 1 - 2 * i0, cj = 1 - 2 * j0;

    switch (numPoints) {
        case 0:  // F = s i, G = s j; Fc = s ic, Gc = s jc
            SetShift(luma, 0);
            SetShift(chroma, 0);
            luma.f = chroma.f = {0, s, 0};
            luma.g = chroma.g = {0, 0, s};
            break;
        case 1: {  // F = i0' + s (i - i0); Fc = ((i0' >> 1) | (i0' & 1)) + s (ic - i0 / 2)
            SetShift(luma, 0);
            SetShift(chroma, 0);
            luma.f = Relative(ip0, s, 0, i0, j0);
            luma.g = Relative(jp0, 0, s, i0, j0);
            chroma.f = Relative((ip0 >> 1) | (ip0 & 1), s, 0, i0 / 2, j0 / 2);
            chroma.g = Relative((jp0 >> 1) | (jp0 & 1), 0, s, i0 / 2, j0 / 2);
            break;
        }
        case 2: {
            // F = (i0' 2^(alpha+rho) + (-r i0' + i1'')(i - i0) + (r j0' - j1'')(j - j0)) // 2^(alpha+rho)
            // G = (j0' 2^(alpha+rho) + (-r j0' + j1'')(i - i0) + (-r i0' + i1'')(j - j0)) // 2^(alpha+rho)
            // Fc = ((-r i0' + i1'')(4 ic - 2 i0 + 1) + (r j0' - j1'')(4 jc - 2 j0 + 1)
            //       + 2^(alpha+rho+1) i0' - 16 W') // 2^(alpha+rho+2), Gc likewise.
            const int shift = alpha + rho;
            const int64_t a = -r * ip0 + i1v, b = r * jp0 - j1v, c = -r * jp0 + j1v;
            SetShift(luma, shift);
            luma.f = Relative(ip0 * (int64_t{1} << shift), a, b, i0, j0);
            luma.g = Relative(jp0 * (int64_t{1} << shift), c, a, i0, j0);
            SetShift(chroma, shift + 2);
            chroma.f = {a * ci + b * cj + ip0 * (int64_t{2} << shift) - 16 * Wp, 4 * a, 4 * b};
            chroma.g = {c * ci + a * cj + jp0 * (int64_t{2} << shift) - 16 * Wp, 4 * c, 4 * a};
            break;
        }
        case 3: {
            // F = (i0' 2^(alpha+beta+rho) + (-r i0' + i1'') H' (i - i0) + (-r i0' + i2'') W' (j - j0))
            //     // 2^(alpha+beta+rho)
            // G = (j0' 2^(alpha+beta+rho) + (-r j0' + j1'') H' (i - i0) + (-r j0' + j2'') W' (j - j0))
            //     // 2^(alpha+beta+rho)
            // Fc = ((-r i0' + i1'') H' (4 ic - 2 i0 + 1) + (-r i0' + i2'') W' (4 jc - 2 j0 + 1)
            //       + 2^(alpha+beta+rho+1) i0' - 16 W' H') // 2^(alpha+beta+rho+2), Gc likewise.
            const int shift = alpha + beta + rho;
            const int64_t fi = (-r * ip0 + i1v) * Hp, fj = (-r * ip0 + i2v) * Wp;
            const int64_t gi = (-r * jp0 + j1v) * Hp, gj = (-r * jp0 + j2v) * Wp;
            SetShift(luma, shift);
            luma.f = Relative(ip0 * (int64_t{1} << shift), fi, fj, i0, j0);
            luma.g = Relative(jp0 * (int64_t{1} << shift), gi, gj, i0, j0);
            SetShift(chroma, shift + 2);
            chroma.f = {fi * ci + fj * cj + ip0 * (int64_t{2} << shift) - 16 * Wp * Hp, 4 * fi, 4 * fj};
            chroma.g = {gi * ci + gj * cj + jp0 * (int64_t{2} << shift) - 16 * Wp * Hp, 4 * gi, 4 * gj};
            break;
        }
        default: {
            // Perspective: F = (a (i - i0) + b (j - j0) + c) // (g (i - i0) + h (j - j0) + D W H),
            // G = (d (i - i0) + e (j - j0) + f) // (same), with
            // g = ((i0' - i1' - i2' + i3')(j2' - j3') - (i2' - i3')(j0' - j1' - j2' + j3')) H,
            // h = ((i1' - i3')(j0' - j1' - j2' + j3') - (i0' - i1' - i2' + i3')(j1' - j3')) W,
            // D = (i1' - i3')(j2' - j3') - (i2' - i3')(j1' - j3'),
            // a = D (i1' - i0') H + g i1', b = D (i2' - i0') W + h i2', c = D i0' W H,
            // d = D (j1' - j0') H + g j1', e = D (j2' - j0') W + h j2', f = D j0' W H.
            // Chrominance at luminance position ((4 ic - 2 i0 + 1) / 2, ...):
            // Fc = (2 a x + 2 b y + 4 c - s (g x + h y + 2 D W H)) // (4 g x + 4 h y + 8 D W H),
            // x = 4 ic - 2 i0 + 1, y = 4 jc - 2 j0 + 1.
            const int64_t ei = ip0 - ip1 - ip2 + ip3, ej = jp0 - jp1 - jp2 + jp3;
            const int64_t g = (ei * (jp2 - jp3) - (ip2 - ip3) * ej) * H;
            const int64_t h = ((ip1 - ip3) * ej - ei * (jp1 - jp3)) * W;
            const int64_t D = (ip1 - ip3) * (jp2 - jp3) - (ip2 - ip3) * (jp1 - jp3);
            const Wide dwh = Mul(Mul(D, W), H);
            const Wide a = Add(Mul(Mul(D, ip1 - ip0), H), Mul(g, ip1));
            const Wide b = Add(Mul(Mul(D, ip2 - ip0), W), Mul(h, ip2));
            const Wide c = Mul(dwh, ip0);
            const Wide d = Add(Mul(Mul(D, jp1 - jp0), H), Mul(g, jp1));
            const Wide e = Add(Mul(Mul(D, jp2 - jp0), W), Mul(h, jp2));
            const Wide f = Mul(dwh, jp0);
            SetShift(luma, 0);
            SetShift(chroma, 0);
            luma.pf = RelativeWide(c, a, b, i0, j0);
            luma.pg = RelativeWide(f, d, e, i0, j0);
            luma.pd = RelativeWide(dwh, WideFrom(g), WideFrom(h), i0, j0);
            // Numerators (2a - s g) x + (2b - s h) y + 4c - 2 s D W H and the
            // denominator 4 g x + 4 h y + 8 D W H, with x = 4 ic + ci, y = 4 jc + cj.
            const Wide fx = Sub(Mul(a, 2), Mul(g, s)), fy = Sub(Mul(b, 2), Mul(h, s));
            const Wide gx = Sub(Mul(d, 2), Mul(g, s)), gy = Sub(Mul(e, 2), Mul(h, s));
            const Wide dx = Mul(g, 4), dy = Mul(h, 4);
            const Wide twoSdwh = Mul(dwh, 2 * s);
            chroma.pf = {Add(Add(Mul(fx, ci), Mul(fy, cj)), Sub(Mul(c, 4), twoSdwh)), Mul(fx, 4), Mul(fy, 4)};
            chroma.pg = {Add(Add(Mul(gx, ci), Mul(gy, cj)), Sub(Mul(f, 4), twoSdwh)), Mul(gx, 4), Mul(gy, 4)};
            chroma.pd = {Add(Add(Mul(dx, ci), Mul(dy, cj)), Mul(dwh, 8)), Mul(dx, 4), Mul(dy, 4)};
            break;
        }
    }
    spec.ready = 1;
    return kOk;
}

int WarpLuma(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, const WarpRect& dstRect,
             const WarpSpec* warpSpec) {
    if (ref == nullptr || dst == nullptr || warpSpec == nullptr) return kNullPointer;
    const WarpSpec* spec = ValidSpec(warpSpec);
    if (spec == nullptr) return kBadArgument;
    const PlaneSet planes = {{ref, nullptr}, {refStep, 0}, {dst, nullptr}, {dstStep, 0}};
    return WarpPlanes<1>(planes, spec->luma, *spec, dstRect);
}

int WarpChroma(const uint8_t* cbRef, int cbRefStep, const uint8_t* crRef, int crRefStep, uint8_t* cbDst,
               int cbDstStep, uint8_t* crDst, int crDstStep, const WarpRect& dstRect, const WarpSpec* warpSpec) {
    if (cbRef == nullptr || crRef == nullptr || cbDst == nullptr || crDst == nullptr || warpSpec == nullptr)
        return kNullPointer;
    const WarpSpec* spec = ValidSpec(warpSpec);
    if (spec == nullptr) return kBadArgument;
    const PlaneSet planes = {{cbRef, crRef}, {cbRefStep, crRefStep}, {cbDst, crDst}, {cbDstStep, crDstStep}};
    return WarpPlanes<2>(planes, spec->chroma, *spec, dstRect);
}

// The factor scales luminance by g / 1024 with
// g = 1024 + (1024 factor +- 50) / 100 (division truncating toward zero).
int ApplyBrightnessChange(uint8_t* plane, int step, int width, int height, int factor) {
    if (plane == nullptr) return kNullPointer;
    if (width < 0 || height < 0 || step < width) return kBadSize;
    if (factor < -112 || factor > 1648) return kBadArgument;
    const int g = 1024 + (factor >= 0 ? (1024 * factor + 50) / 100 : (1024 * factor - 50) / 100);
    uint8_t table[256];
    for (int y = 0; y < 256; ++y) {
        const int value = (y * g + 520) >> 10;
        table[y] = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
    }
    for (int row = 0; row < height; ++row) {
        uint8_t* p = plane + static_cast<intptr_t>(row) * step;
        for (int x = 0; x < width; ++x) p[x] = table[p[x]];
    }
    return kOk;
}

// The average displacement of the macroblock's 256 luminance samples,
// sum(F - s i) // (128 s) in half samples or // (64 s) in quarter samples,
// clipped to the vector range of the range code.
int GetGmcVector(int x, int y, MotionVector* vector, const WarpSpec* warpSpec) {
    if (vector == nullptr || warpSpec == nullptr) return kNullPointer;
    const WarpSpec* spec = ValidSpec(warpSpec);
    if (spec == nullptr || spec->perspective) return kBadArgument;
    if (x < -kMaxCoordinate || x > 2 * kMaxCoordinate || y < -kMaxCoordinate || y > 2 * kMaxCoordinate)
        return kBadArgument;
    const PlaneWarp& p = spec->luma;
    const int64_t s = int64_t{1} << spec->sampleBits;
    // The sample positions s i and s j summed in closed form (sum of i, j
    // over 16 values: 16 x + 120).
    const int64_t sumF = SumPositions(p, p.f, x, y) - 16 * s * (16 * int64_t{x} + 120);
    const int64_t sumG = SumPositions(p, p.g, x, y) - 16 * s * (16 * int64_t{y} + 120);
    const int shift = spec->sampleBits + 7 - spec->quarterSample;
    const int64_t bias = int64_t{1} << (shift - 1);
    const int32_t high = (16 << spec->fcode) - 1, low = -(16 << spec->fcode);
    vector->x = static_cast<int16_t>(Clamp((sumF + (sumF < 0 ? bias - 1 : bias)) >> shift, low, high));
    vector->y = static_cast<int16_t>(Clamp((sumG + (sumG < 0 ? bias - 1 : bias)) >> shift, low, high));
    return kOk;
}

}  // namespace m4v
