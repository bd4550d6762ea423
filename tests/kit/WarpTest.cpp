// Sprite warping and GMC (ISO/IEC 14496-2 7.8) against a slow per-sample
// transcription of the standard's formulas, against hand-computed pictures,
// and against the ideal continuous mappings the trajectories describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kit/KitTypes.h"
#include "kit/QuantSetup.h"
#include "kit/Warp.h"

namespace m4v {
namespace {

using Big = __int128;

// The standard's "//": nearest integer, halves away from zero.
Big RoundDivRef(Big n, Big d) {
    // Zero divisors give 0 so that degenerate trajectories still have a defined result.
    if (d == 0) return 0;
    Big q = n / d;
    const Big rem = n % d;
    const Big twiceRem = rem < 0 ? -2 * rem : 2 * rem;
    // C++ division truncates toward zero, so a remainder of at least half moves the quotient one
    // step outward: -7 / 2 gives -3, remainder -1, then -4. The sign comes from the operands
    // because a truncated quotient of 0 has lost it, as for -1 / 2.
    if (twiceRem >= (d < 0 ? -d : d)) q += ((n < 0) != (d < 0)) ? -1 : 1;
    return q;
}

// The standard's "///": nearest integer, halves toward plus infinity.
Big RoundHalfUpRef(Big n, Big d) {
    if (d == 0) return 0;
    // A positive divisor is needed for the sign test on the doubled numerator below.
    if (d < 0) {
        n = -n;
        d = -d;
    }
    // Evaluates floor((2n + d) / 2d). For -7 / 2 this is -12 / 4 = -3, the half going up; for -5 /
    // 3 it is -7 / 6, truncated to -1 and lowered to -2 by the correction.
    const Big twice = 2 * n + d;
    Big q = twice / (2 * d);
    if (twice % (2 * d) != 0 && twice < 0) --q;
    return q;
}

// One trajectory with the arguments InitWarp takes. By default it describes GMC with no points on
// a single macroblock, so a test sets just what it varies.
struct WarpSetup {
    int numPoints = 0;
    int spriteEnable = 2;
    // Selects the position unit: s = 2 << accuracy steps per sample, that is 2, 4, 8 or 16 for 0
    // to 3.
    int accuracy = 0;
    int rounding = 0;
    int quarterSample = 0;
    int fcode = 1;
    // Offsets of the warping points in half samples. Entries after the first are differences that
    // build on the earlier points, so zeros there mean moving along with them.
    int32_t du[4] = {0, 0, 0, 0};
    int32_t dv[4] = {0, 0, 0, 0};
    // Both rectangles are in luminance samples; the origin of ref may be negative for a static
    // sprite.
    WarpRect ref = {0, 0, 16, 16};
    WarpRect vop = {0, 0, 16, 16};
};

// Sizes round up, so a width of 33 has 17 chrominance columns. The origin uses truncating
// division, which is exact for the even origins these tests use.
WarpRect ChromaRect(const WarpRect& r) { return {r.x / 2, r.y / 2, (r.width + 1) >> 1, (r.height + 1) >> 1}; }

// Direct evaluation of 7.8.4 and 7.8.5 for one sample at a time.
class StandardWarp {
  public:
    explicit StandardWarp(const WarpSetup& t) : t_(t) {
        // s counts position steps per sample, and r converts them to sixteenths, since r * s = 16.
        // rho is the logarithm of r: for accuracy 1, s = 4, r = 4 and rho = 2.
        s_ = 2 << t.accuracy;
        r_ = 16 / s_;
        rho_ = 3 - t.accuracy;
        i0_ = t.vop.x;
        j0_ = t.vop.y;
        W_ = t.vop.width;
        H_ = t.vop.height;
        // Corners are numbered top left, top right, bottom left, bottom right.
        const Big i1 = i0_ + W_, j1 = j0_, i2 = i0_, j2 = j0_ + H_, i3 = i0_ + W_, j3 = j0_ + H_;
        // Points beyond numPoints stay at zero. Their positions are still computed below, but Luma
        // and Chroma read just the ones their case needs.
        Big u[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
        for (int k = 0; k < t.numPoints; ++k) {
            u[k] = t.du[k];
            v[k] = t.dv[k];
        }
        // Corner positions in the reference, in 1/s samples. With accuracy 1, i0 = 0 and du = 3,
        // this is 2 * 3 = 6 quarter samples, or 1.5 samples.
        ip_[0] = s_ / 2 * (2 * i0_ + u[0]);
        jp_[0] = s_ / 2 * (2 * j0_ + v[0]);
        // The later offsets are differential: points 1 and 2 add the first offset to their own,
        // and point 3 adds up all four.
        ip_[1] = s_ / 2 * (2 * i1 + u[1] + u[0]);
        jp_[1] = s_ / 2 * (2 * j1 + v[1] + v[0]);
        ip_[2] = s_ / 2 * (2 * i2 + u[2] + u[0]);
        jp_[2] = s_ / 2 * (2 * j2 + v[2] + v[0]);
        ip_[3] = s_ / 2 * (2 * i3 + u[3] + u[2] + u[1] + u[0]);
        jp_[3] = s_ / 2 * (2 * j3 + v[3] + v[2] + v[1] + v[0]);
        while ((Big{1} << alpha_) < W_) ++alpha_;
        while ((Big{1} << beta_) < H_) ++beta_;
        // W' and H' are the smallest powers of two not below W and H, found by the loops above: a
        // width of 33 gives 64 and alpha 6. They make the divisors for two and three points powers
        // of two.
        Wp_ = Big{1} << alpha_;
        Hp_ = Big{1} << beta_;
        // Extends the top edge from W to W' in a straight line, in 1/16 samples. With i0 = 0, W =
        // 48, W' = 64, a fixed left corner and a right corner displaced by 3 samples (48
        // sixteenths), the quotient is 64 * 48 / 48 = 64: a displacement of 4 samples at column
        // 64.
        i1v_ =
            16 * (i0_ + Wp_) + RoundDivRef((W_ - Wp_) * (r_ * ip_[0] - 16 * i0_) + Wp_ * (r_ * ip_[1] - 16 * i1), W_);
        j1v_ = 16 * j0_ + RoundDivRef((W_ - Wp_) * (r_ * jp_[0] - 16 * j0_) + Wp_ * (r_ * jp_[1] - 16 * j1), W_);
        // The same extension for the left edge, from H down to H'.
        i2v_ = 16 * i0_ + RoundDivRef((H_ - Hp_) * (r_ * ip_[0] - 16 * i0_) + Hp_ * (r_ * ip_[2] - 16 * i2), H_);
        j2v_ =
            16 * (j0_ + Hp_) + RoundDivRef((H_ - Hp_) * (r_ * jp_[0] - 16 * j0_) + Hp_ * (r_ * jp_[2] - 16 * j2), H_);
        // These measure how far the four points are from a parallelogram. When both are zero, g
        // and h vanish and the perspective denominator is the same for the whole picture.
        const Big e0 = ip_[0] - ip_[1] - ip_[2] + ip_[3], e1 = jp_[0] - jp_[1] - jp_[2] + jp_[3];
        g_ = (e0 * (jp_[2] - jp_[3]) - (ip_[2] - ip_[3]) * e1) * H_;
        h_ = ((ip_[1] - ip_[3]) * e1 - e0 * (jp_[1] - jp_[3])) * W_;
        // Cross product of the sides meeting at the fourth point; it is zero when points 1, 2 and
        // 3 lie on one line.
        D_ = (ip_[1] - ip_[3]) * (jp_[2] - jp_[3]) - (ip_[2] - ip_[3]) * (jp_[1] - jp_[3]);
        // Numerators are scaled by W * H to stay integral. At di = W, dj = 0 the numerator is
        // ip_[1] * (g * W + D * W * H), which is ip_[1] times the denominator, so the corner is
        // met exactly.
        a_ = D_ * (ip_[1] - ip_[0]) * H_ + g_ * ip_[1];
        b_ = D_ * (ip_[2] - ip_[0]) * W_ + h_ * ip_[2];
        c_ = D_ * ip_[0] * W_ * H_;
        d_ = D_ * (jp_[1] - jp_[0]) * H_ + g_ * jp_[1];
        e_ = D_ * (jp_[2] - jp_[0]) * W_ + h_ * jp_[2];
        f_ = D_ * jp_[0] * W_ * H_;
    }

    // Steps per sample, needed by Reconstruct to split a position into whole and fractional parts.
    int s() const { return static_cast<int>(s_); }

    // Gives the reference position of luminance sample (i, j) in 1/s samples, as absolute
    // coordinates rather than offsets into the reference rectangle.
    void Luma(Big i, Big j, Big* F, Big* G) const {
        const Big di = i - i0_, dj = j - j0_;
        switch (t_.numPoints) {
            case 0:
                *F = s_ * i;
                *G = s_ * j;
                break;
            case 1:
                *F = ip_[0] + s_ * di;
                *G = jp_[0] + s_ * dj;
                break;
            // One edge fixes a similarity: its horizontal and vertical extents serve both axes,
            // with one sign reversed for the rotation. An unmoved edge has extent 16 W', and
            // dividing by den = W' * r leaves s steps per sample.
            case 2: {
                const Big den = Big{1} << (alpha_ + rho_);
                *F = RoundHalfUpRef(ip_[0] * den + (-r_ * ip_[0] + i1v_) * di + (r_ * jp_[0] - j1v_) * dj, den);
                *G = RoundHalfUpRef(jp_[0] * den + (-r_ * jp_[0] + j1v_) * di + (-r_ * ip_[0] + i1v_) * dj, den);
                break;
            }
            // Top and left edges act independently here. Each extent is multiplied by the other
            // side's power of two to share the denominator W' * H' * r.
            case 3: {
                const Big den = Big{1} << (alpha_ + beta_ + rho_);
                *F = RoundHalfUpRef(ip_[0] * den + (-r_ * ip_[0] + i1v_) * Hp_ * di + (-r_ * ip_[0] + i2v_) * Wp_ * dj,
                                 den);
                *G = RoundHalfUpRef(jp_[0] * den + (-r_ * jp_[0] + j1v_) * Hp_ * di + (-r_ * jp_[0] + j2v_) * Wp_ * dj,
                                 den);
                break;
            }
            // The denominator changes from sample to sample and may be zero or negative; the
            // rounding helper handles both.
            default: {
                const Big den = g_ * di + h_ * dj + D_ * W_ * H_;
                *F = RoundHalfUpRef(a_ * di + b_ * dj + c_, den);
                *G = RoundHalfUpRef(d_ * di + e_ * dj + f_, den);
                break;
            }
        }
    }

    // Gives the position for chrominance sample (ic, jc), in 1/s chrominance samples. Apart from
    // the simple cases it warps the centre of the matching 2 x 2 luminance samples and converts
    // the result back.
    void Chroma(Big ic, Big jc, Big* F, Big* G) const {
        // Twice the distance from the VOP's corner to the luminance position 2 * ic + 0.5, doubled
        // to stay integral: with i0 = 0, column 3 lies at 6.5 and x is 13.
        const Big x = 4 * ic - 2 * i0_ + 1, y = 4 * jc - 2 * j0_ + 1;
        switch (t_.numPoints) {
            case 0:
                *F = s_ * ic;
                *G = s_ * jc;
                break;
            // Halves the position but forces the lowest bit on when it was odd, so a fraction is
            // not rounded to a whole position: 3 becomes 1 | 1 = 1, and 5 becomes 2 | 1 = 3.
            case 1:
                *F = ((ip_[0] >> 1) | (ip_[0] & 1)) + s_ * (ic - i0_ / 2);
                *G = ((jp_[0] >> 1) | (jp_[0] & 1)) + s_ * (jc - j0_ / 2);
                break;
            // The divisor has two extra bits, one for the doubled x and y and one for halving to
            // chrominance. The term 16 * W' takes off the half luminance sample of the centre: for
            // an unmoved edge at the origin, 16 W' (4 ic + 1) - 16 W' over 4 W' r gives exactly s
            // * ic.
            case 2: {
                const int n = alpha_ + rho_;
                *F = RoundHalfUpRef(
                    (-r_ * ip_[0] + i1v_) * x + (r_ * jp_[0] - j1v_) * y + (Big{1} << (n + 1)) * ip_[0] - 16 * Wp_,
                    Big{1} << (n + 2));
                *G = RoundHalfUpRef(
                    (-r_ * jp_[0] + j1v_) * x + (-r_ * ip_[0] + i1v_) * y + (Big{1} << (n + 1)) * jp_[0] - 16 * Wp_,
                    Big{1} << (n + 2));
                break;
            }
            // The same conversion as for two points, with W' * H' in place of W'.
            case 3: {
                const int n = alpha_ + beta_ + rho_;
                *F = RoundHalfUpRef((-r_ * ip_[0] + i1v_) * Hp_ * x + (-r_ * ip_[0] + i2v_) * Wp_ * y +
                                     (Big{1} << (n + 1)) * ip_[0] - 16 * Wp_ * Hp_,
                                 Big{1} << (n + 2));
                *G = RoundHalfUpRef((-r_ * jp_[0] + j1v_) * Hp_ * x + (-r_ * jp_[0] + j2v_) * Wp_ * y +
                                     (Big{1} << (n + 1)) * jp_[0] - 16 * Wp_ * Hp_,
                                 Big{1} << (n + 2));
                break;
            }
            default: {
                // Subtracting s times half the doubled denominator removes the half-sample offset
                // of the centre before the halving, as the 16 * W' term does above, but here it
                // varies with the sample.
                const Big dwh = D_ * W_ * H_;
                const Big den = 4 * g_ * x + 4 * h_ * y + 8 * dwh;
                *F = RoundHalfUpRef(2 * a_ * x + 2 * b_ * y + 4 * c_ - s_ * (g_ * x + h_ * y + 2 * dwh), den);
                *G = RoundHalfUpRef(2 * d_ * x + 2 * e_ * y + 4 * f_ - s_ * (g_ * x + h_ * y + 2 * dwh), den);
                break;
            }
        }
    }

  private:
    // A copy, so later changes to the test's setup do not reach this object.
    WarpSetup t_;
    Big s_ = 0, r_ = 0, i0_ = 0, j0_ = 0, W_ = 0, H_ = 0, Wp_ = 0, Hp_ = 0;
    // The constructor's loops count alpha and beta upward from these zeros.
    int rho_ = 0, alpha_ = 0, beta_ = 0;
    // Corner positions in 1/s samples.
    Big ip_[4] = {}, jp_[4] = {};
    // Extended corners in 1/16 samples, whatever the accuracy.
    Big i1v_ = 0, j1v_ = 0, i2v_ = 0, j2v_ = 0;
    Big g_ = 0, h_ = 0, D_ = 0, a_ = 0, b_ = 0, c_ = 0, d_ = 0, e_ = 0, f_ = 0;
};

Big ClampBig(Big v, Big lo, Big hi) { return v < lo ? lo : (v > hi ? hi : v); }

// 7.8.6: bilinear interpolation with every sample position clamped into the
// reference rectangle; `ref` is the sample at (rect.x, rect.y).
int Reconstruct(const uint8_t* ref, int step, const WarpRect& rect, Big F, Big G, int s, int rounding) {
    // s is a power of two, so its logarithm turns the division into a shift.
    int bits = 0;
    while ((1 << bits) < s) ++bits;
    // The shift floors, which keeps the fraction within 0 .. s - 1 for negative positions too: F =
    // -5 with s = 4 gives xi = -2 and rx = 3, that is -1.25.
    const Big xi = F >> bits, yi = G >> bits;
    const int rx = static_cast<int>(F - xi * s), ry = static_cast<int>(G - yi * s);
    // Clamping happens on the wide integers before narrowing, since extreme trajectories give
    // positions that need not fit an int. The origin is subtracted last because ref points at the
    // rectangle's first sample.
    auto at = [&](Big x, Big y) {
        const int cx = static_cast<int>(ClampBig(x, rect.x, rect.x + rect.width - 1) - rect.x);
        const int cy = static_cast<int>(ClampBig(y, rect.y, rect.y + rect.height - 1) - rect.y);
        return static_cast<int>(ref[cy * step + cx]);
    };
    const int v = (s - ry) * ((s - rx) * at(xi, yi) + rx * at(xi + 1, yi)) +
                  ry * ((s - rx) * at(xi, yi + 1) + rx * at(xi + 1, yi + 1));
    // The weights add up to s * s. Rounding 0 sends halves up and 1 sends them down: with s = 2
    // and v = 6, (6 + 2) / 4 is 2 but (6 + 1) / 4 is 1.
    return (v + s * s / 2 - rounding) / (s * s);
}

// A plane with a border of junk around it, so reads and writes outside the
// rectangle a test allows show up as wrong samples.
struct Plane {
    Plane(int w, int h, int border) : width(w), height(h), border(border), stride(w + 2 * border) {
        // The whole allocation starts as 0xcd, the value that ExpectStandardPicture looks for
        // wherever nothing may be written.
        data.assign(static_cast<size_t>(stride) * (h + 2 * border), 0xcd);
    }
    // Coordinates count from the inner area, so negative ones down to -border address the junk.
    uint8_t* At(int x, int y) { return &data[static_cast<size_t>(y + border) * stride + x + border]; }
    const uint8_t* At(int x, int y) const { return &data[static_cast<size_t>(y + border) * stride + x + border]; }
    // The border is randomised too; a read past the edge then picks up a value unrelated to the
    // clamped sample.
    void Randomise(std::mt19937& rng) {
        std::uniform_int_distribution<int> sample(0, 255);
        for (uint8_t& v : data) v = static_cast<uint8_t>(sample(rng));
    }
    int width, height, border, stride;
    std::vector<uint8_t> data;
};

// Keeps InitWarp's long argument order in one place; the result is 0 on success.
int Init(const WarpSetup& t, WarpSpec* spec) {
    return InitWarp(spec, t.du, t.dv, t.numPoints, t.spriteEnable, t.accuracy, t.rounding, t.quarterSample, t.fcode,
                    t.ref, t.vop);
}

// Rounds a size up to whole blocks: 33 becomes 48 for blocks of 16.
int PaddedTo(int v, int block) { return (v + block - 1) / block * block; }

// The warped luminance and chrominance of a VOP, produced by the kit the way
// the S-VOP decoder calls it: per macroblock for GMC, whole planes for
// static sprites.
struct Warped {
    // Sized to whole macroblocks because GMC writes them in full; a static sprite fills just the
    // VOP's part. Chrominance is halved after padding, so no odd size can arise.
    Warped(const WarpSetup& t, int border) {
        const int w = PaddedTo(t.vop.width, 16), h = PaddedTo(t.vop.height, 16);
        luma = Plane(w, h, border);
        cb = Plane(w / 2, h / 2, border);
        cr = Plane(w / 2, h / 2, border);
    }
    // Plane has no default constructor, so the members start as single samples and the constructor
    // body replaces them.
    Plane luma{1, 1, 0}, cb{1, 1, 0}, cr{1, 1, 0};
};

// Random reference planes with the sizes of the setup's reference rectangle. Their At(0, 0) is
// that rectangle's top left sample, not sprite coordinate (0, 0).
struct References {
    References(const WarpSetup& t, std::mt19937& rng)
        : luma(t.ref.width, t.ref.height, 16),
          cb(ChromaRect(t.ref).width, ChromaRect(t.ref).height, 8),
          cr(ChromaRect(t.ref).width, ChromaRect(t.ref).height, 8) {
        luma.Randomise(rng);
        cb.Randomise(rng);
        cr.Randomise(rng);
    }
    Plane luma, cb, cr;
};

// Returns void because ASSERT_EQ needs it. A failed assertion leaves this function alone and the
// calling test goes on to its comparison.
void WarpVop(const WarpSetup& t, const References& refs, Warped* out) {
    WarpSpec spec{};
    ASSERT_EQ(Init(t, &spec), 0);
    const uint8_t* y = refs.luma.At(0, 0);
    const uint8_t* u = refs.cb.At(0, 0);
    const uint8_t* v = refs.cr.At(0, 0);
    if (t.spriteEnable == 1) {
        // A static sprite is warped in one call per component, for exactly the VOP's rectangle
        // without padding.
        const WarpRect c = ChromaRect(t.vop);
        ASSERT_EQ(WarpLuma(y, refs.luma.stride, out->luma.At(0, 0), out->luma.stride, t.vop, &spec), 0);
        ASSERT_EQ(WarpChroma(u, refs.cb.stride, v, refs.cr.stride, out->cb.At(0, 0), out->cb.stride, out->cr.At(0, 0),
                             out->cr.stride, c, &spec),
                  0);
        return;
    }
    // Loops over the padded size, so macroblocks hanging over the right and bottom of the VOP are
    // written in full. One spec serves all the calls.
    for (int row = 0; row < out->luma.height / 16; ++row) {
        for (int col = 0; col < out->luma.width / 16; ++col) {
            const WarpRect mb = {16 * col, 16 * row, 16, 16};
            const WarpRect mbc = {8 * col, 8 * row, 8, 8};
            ASSERT_EQ(WarpLuma(y, refs.luma.stride, out->luma.At(0, 0), out->luma.stride, mb, &spec), 0);
            ASSERT_EQ(WarpChroma(u, refs.cb.stride, v, refs.cr.stride, out->cb.At(0, 0), out->cb.stride,
                                 out->cr.At(0, 0), out->cr.stride, mbc, &spec),
                      0);
        }
    }
}

// Compares the written area with the transcription and checks that nothing
// outside it was written.
void ExpectStandardPicture(const WarpSetup& t, const References& refs, const Warped& out) {
    const StandardWarp warp(t);
    // Static sprites are reconstructed with rounding 0 whatever the setup says, and the random
    // tests pass 1 as well to check this.
    const int rounding = t.spriteEnable == 1 ? 0 : t.rounding;
    const bool whole = t.spriteEnable != 1;
    // GMC is expected to fill the padded macroblocks, a static sprite just the VOP's size; outside
    // this area the fill value must remain.
    const WarpRect lumaArea = {0, 0, whole ? out.luma.width : t.vop.width, whole ? out.luma.height : t.vop.height};
    const WarpRect chromaArea = {0, 0, whole ? out.cb.width : ChromaRect(t.vop).width,
                                 whole ? out.cb.height : ChromaRect(t.vop).height};
    // Counts across the three planes but reports just the first four, so one wrong formula does
    // not flood the log.
    int mismatches = 0;
    for (int j = -out.luma.border; j < out.luma.height + out.luma.border; ++j) {
        for (int i = -out.luma.border; i < out.luma.width + out.luma.border; ++i) {
            int expected = 0xcd;
            if (i >= 0 && j >= 0 && i < lumaArea.width && j < lumaArea.height) {
                // Destination coordinates are passed as they stand, which fits because the VOPs of
                // the tests that come here start at (0, 0).
                Big F, G;
                warp.Luma(i, j, &F, &G);
                expected = Reconstruct(refs.luma.At(0, 0), refs.luma.stride, t.ref, F, G, warp.s(), rounding);
            }
            if (out.luma.At(i, j)[0] != expected && ++mismatches < 5)
                ADD_FAILURE() << "luma (" << i << ", " << j << "): " << int(out.luma.At(i, j)[0]) << " != " << expected;
        }
    }
    // The two chrominance planes share size and positions, so one loop covers both and computes
    // each position once.
    const WarpRect cref = ChromaRect(t.ref);
    for (int j = -out.cb.border; j < out.cb.height + out.cb.border; ++j) {
        for (int i = -out.cb.border; i < out.cb.width + out.cb.border; ++i) {
            int expectedCb = 0xcd, expectedCr = 0xcd;
            if (i >= 0 && j >= 0 && i < chromaArea.width && j < chromaArea.height) {
                Big F, G;
                warp.Chroma(i, j, &F, &G);
                expectedCb = Reconstruct(refs.cb.At(0, 0), refs.cb.stride, cref, F, G, warp.s(), rounding);
                expectedCr = Reconstruct(refs.cr.At(0, 0), refs.cr.stride, cref, F, G, warp.s(), rounding);
            }
            if ((out.cb.At(i, j)[0] != expectedCb || out.cr.At(i, j)[0] != expectedCr) && ++mismatches < 5)
                ADD_FAILURE() << "chroma (" << i << ", " << j << "): " << int(out.cb.At(i, j)[0]) << ", "
                              << int(out.cr.At(i, j)[0]) << " != " << expectedCb << ", " << expectedCr;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Every point count, accuracy and rounding on random trajectories, for GMC
// (reference = the VOP, W and H no powers of two) and static sprites (a
// sprite larger than the VOP, placed at negative coordinates).
TEST(Warp, MatchesStandardTranscriptionOnRandomTrajectories) {
    std::mt19937 rng(1234);
    // Offsets are in half samples: small ones move a point by up to 12 samples, large ones by up
    // to 200, far past these references.
    std::uniform_int_distribution<int> small(-24, 24), large(-400, 400), coin(0, 3);
    for (int spriteEnable : {2, 1}) {
        // Four points are tried just for static sprites; InitWarp refuses them for GMC.
        for (int numPoints = 0; numPoints <= (spriteEnable == 1 ? 4 : 3); ++numPoints) {
            for (int accuracy = 0; accuracy <= 3; ++accuracy) {
                for (int trial = 0; trial < 6; ++trial) {
                    WarpSetup t;
                    t.spriteEnable = spriteEnable;
                    t.numPoints = numPoints;
                    t.accuracy = accuracy;
                    t.rounding = trial & 1;
                    // Gives widths 33, 39 and 45 with heights 20 and 27, which also exercise odd
                    // chrominance sizes.
                    t.vop = {0, 0, 33 + 6 * (trial % 3), 20 + 7 * (trial / 3)};
                    t.ref = spriteEnable == 1 ? WarpRect{-12, -6, 70, 50} : WarpRect{0, 0, t.vop.width, t.vop.height};
                    for (int k = 0; k < numPoints; ++k) {
                        // Now and then a far point, so that clamping is exercised.
                        t.du[k] = coin(rng) == 0 ? large(rng) : small(rng);
                        t.dv[k] = coin(rng) == 0 ? large(rng) : small(rng);
                    }
                    // No fourth difference: a parallelogram, whose positions
                    // hit exact halves of the perspective division.
                    if (numPoints == 4 && trial % 2 == 0) t.du[3] = t.dv[3] = 0;
                    // Names the failing combination, since the mismatch messages carry just
                    // coordinates and values.
                    SCOPED_TRACE(testing::Message() << "sprite_enable " << spriteEnable << " points " << numPoints
                                                    << " accuracy " << accuracy << " trial " << trial);
                    References refs(t, rng);
                    // The border of 8 lets the comparison notice writes outside the planes' inner
                    // area.
                    Warped out(t, 8);
                    WarpVop(t, refs, &out);
                    ExpectStandardPicture(t, refs, out);
                }
            }
        }
    }
}

TEST(Warp, NoPointsCopiesTheReference) {
    std::mt19937 rng(7);
    WarpSetup t;
    t.vop = t.ref = {0, 0, 40, 24};
    // Rounding must have no effect on whole positions: with s = 2 a sample a gives (4a + 2 - 1) /
    // 4 = a.
    t.rounding = 1;
    References refs(t, rng);
    Warped out(t, 0);
    WarpVop(t, refs, &out);
    for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 40; ++i) ASSERT_EQ(out.luma.At(i, j)[0], refs.luma.At(i, j)[0]) << i << ", " << j;
    for (int j = 0; j < 12; ++j) {
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(out.cb.At(i, j)[0], refs.cb.At(i, j)[0]);
            ASSERT_EQ(out.cr.At(i, j)[0], refs.cr.At(i, j)[0]);
        }
    }
}

// A static sprite's reference pointer addresses sprite coordinate
// (sprite_left_coordinate, sprite_top_coordinate).
TEST(Warp, StaticSpriteReferenceStartsAtItsLeftTopCoordinate) {
    std::mt19937 rng(8);
    WarpSetup t;
    t.spriteEnable = 1;
    t.vop = {0, 0, 16, 16};
    // Sample (0, 0) of the VOP lies 8 columns and 6 rows into the sprite, or 4 and 3 in
    // chrominance, which gives the offsets in the loops below.
    t.ref = {-8, -6, 40, 30};
    References refs(t, rng);
    Warped out(t, 0);
    WarpVop(t, refs, &out);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) ASSERT_EQ(out.luma.At(i, j)[0], refs.luma.At(i + 8, j + 6)[0]);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) ASSERT_EQ(out.cb.At(i, j)[0], refs.cb.At(i + 4, j + 3)[0]);
}

// Clamps as Reconstruct does, but in plane coordinates, for expected values worked out without the
// transcription.
int Sample(const Plane& p, int x, int y) {
    return p.At(std::clamp(x, 0, p.width - 1), std::clamp(y, 0, p.height - 1))[0];
}

// One warping point moves by du / 2, dv / 2 samples whatever the accuracy;
// half-sample positions average with rounding_control.
TEST(Warp, OnePointTranslatesLuminance) {
    struct Case {
        int du, dv;
    };
    std::mt19937 rng(9);
    // Covers whole moves, a half on one axis alone and halves on both, with negative offsets among
    // them.
    for (const Case c : {Case{4, -2}, Case{-6, 10}, Case{1, 0}, Case{0, -3}, Case{3, 5}}) {
        for (int accuracy = 0; accuracy <= 3; ++accuracy) {
            for (int rounding = 0; rounding <= 1; ++rounding) {
                WarpSetup t;
                t.numPoints = 1;
                t.accuracy = accuracy;
                t.rounding = rounding;
                t.du[0] = c.du;
                t.dv[0] = c.dv;
                t.vop = t.ref = {0, 0, 32, 32};
                References refs(t, rng);
                Warped out(t, 0);
                WarpVop(t, refs, &out);
                // Floor and remainder of the half-sample offset: -3 gives -2 whole samples and one
                // half, that is -1.5. Accuracy plays no part in the expected value because a finer
                // unit scales both weights equally.
                const int fx = c.du & 1, fy = c.dv & 1, ox = c.du >> 1, oy = c.dv >> 1;
                for (int j = 0; j < 32; ++j) {
                    for (int i = 0; i < 32; ++i) {
                        // Without a fraction on an axis, fx or fy is 0 and the neighbour is the
                        // sample itself.
                        const int a = Sample(refs.luma, i + ox, j + oy), b = Sample(refs.luma, i + ox + fx, j + oy);
                        const int e = Sample(refs.luma, i + ox, j + oy + fy),
                                  d = Sample(refs.luma, i + ox + fx, j + oy + fy);
                        int expected = a;
                        if (fx && fy)
                            expected = (a + b + e + d + 2 - rounding) >> 2;
                        else if (fx)
                            expected = (a + b + 1 - rounding) >> 1;
                        else if (fy)
                            expected = (a + e + 1 - rounding) >> 1;
                        ASSERT_EQ(out.luma.At(i, j)[0], expected)
                            << "du " << c.du << " dv " << c.dv << " accuracy " << accuracy << " at " << i << ", " << j;
                    }
                }
            }
        }
    }
}

// Chrominance of one point moves by ((i0' >> 1) | (i0' & 1)) / s chroma
// samples: i0' = (s / 2) du.
TEST(Warp, OnePointTranslatesChrominanceWithTheStandardsRounding) {
    struct Case {
        int accuracy, du;
        int whole, eighths;  // expected horizontal offset: whole + eighths / 8
    };
    const Case cases[] = {
        {0, 1, 0, 4},    // i0' = 1: 0 | 1 = 1 -> 1/2
        {0, 2, 0, 4},    // i0' = 2: 1 | 0 = 1 -> 1/2
        {0, 3, 0, 4},    // i0' = 3: 1 | 1 = 1 -> 1/2
        {0, 5, 1, 4},    // i0' = 5: 2 | 1 = 3 -> 3/2
        {0, 4, 1, 0},    // i0' = 4: 2 -> 1
        {0, -3, -1, 4},  // i0' = -3: -2 | 1 = -1 -> -1/2
        {1, 1, 0, 2},    // s = 4, i0' = 2: 1 -> 1/4
        {1, 3, 0, 6},    // i0' = 6: 3 -> 3/4
        {2, 1, 0, 2},    // s = 8, i0' = 4: 2 -> 2/8
        {3, 1, 0, 2},    // s = 16, i0' = 8: 4 -> 4/16
        {3, 5, 1, 2},    // i0' = 40: 20 -> 20/16
    };
    std::mt19937 rng(10);
    for (const Case& c : cases) {
        for (int rounding = 0; rounding <= 1; ++rounding) {
            WarpSetup t;
            t.numPoints = 1;
            t.accuracy = c.accuracy;
            t.rounding = rounding;
            t.du[0] = c.du;
            t.vop = t.ref = {0, 0, 32, 16};
            References refs(t, rng);
            Warped out(t, 0);
            WarpVop(t, refs, &out);
            for (int j = 0; j < 8; ++j) {
                for (int i = 0; i < 16; ++i) {
                    const int a = Sample(refs.cb, i + c.whole, j), b = Sample(refs.cb, i + c.whole + 1, j);
                    // Weights in 1/8; the result has s^2 = 2^(2 accuracy + 2) as denominator.
                    const int s = 2 << c.accuracy;
                    // Division by 8 is exact for these cases: eighths is 0 or 4 when s * s is 4,
                    // and s * s is a multiple of 8 otherwise. Just two samples mix, as dv is zero
                    // and rows do not blend.
                    const int v = ((8 - c.eighths) * a + c.eighths * b) * s * s / 8;
                    ASSERT_EQ(out.cb.At(i, j)[0], (v + s * s / 2 - rounding) / (s * s))
                        << "accuracy " << c.accuracy << " du " << c.du << " at " << i << ", " << j;
                }
            }
        }
    }
}

// Trajectories whose further points add nothing describe the same pure
// translation as one point.
TEST(Warp, PureTranslationWithMorePointsEqualsOnePoint) {
    std::mt19937 rng(11);
    for (int numPoints = 2; numPoints <= 4; ++numPoints) {
        for (int accuracy = 0; accuracy <= 3; ++accuracy) {
            WarpSetup one;
            one.spriteEnable = 1;
            one.numPoints = 1;
            one.accuracy = accuracy;
            // With accuracy 0 the first point lies at 7, which the one-point rule halves to 3 and
            // the rounding division to 4. With accuracy 1 it lies at 14 and both give 7, hence the
            // condition on chrominance below.
            one.du[0] = 7;
            one.dv[0] = -5;
            one.vop = {0, 0, 36, 20};
            one.ref = {-4, -4, 50, 30};
            WarpSetup more = one;
            // The added offsets are zero, so the other corners move along with the first and the
            // map has no zoom, rotation or perspective.
            more.numPoints = numPoints;
            // Both warps read the same reference, which is possible because the setups differ just
            // in the number of points.
            References refs(one, rng);
            Warped a(one, 0), b(more, 0);
            WarpVop(one, refs, &a);
            WarpVop(more, refs, &b);
            EXPECT_EQ(a.luma.data, b.luma.data) << numPoints << " points, accuracy " << accuracy;
            // Chrominance agrees when i0' is even (the one-point rule rounds
            // odd halves differently from "//").
            if (accuracy > 0) {
                EXPECT_EQ(a.cb.data, b.cb.data) << numPoints << " points, accuracy " << accuracy;
                EXPECT_EQ(a.cr.data, b.cr.data) << numPoints << " points, accuracy " << accuracy;
            }
        }
    }
}

// Three points doubling both axes with W = W' and H = H': sample (i, j)
// comes from (2i, 2j); halving both gives half-sample averages.
TEST(Warp, AffineZoomByHand) {
    std::mt19937 rng(12);
    for (int accuracy = 0; accuracy <= 3; ++accuracy) {
        WarpSetup t;
        t.numPoints = 3;
        t.accuracy = accuracy;
        t.vop = t.ref = {0, 0, 32, 32};
        t.du[1] = 64;  // i1' = (s / 2)(2 * 32 + 64): the right edge lands at 64
        t.dv[2] = 64;
        References refs(t, rng);
        Warped out(t, 0);
        WarpVop(t, refs, &out);
        // From column or row 16 on, the doubled position passes the last sample at 31 and the edge
        // repeats.
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 32; ++i) ASSERT_EQ(out.luma.At(i, j)[0], Sample(refs.luma, 2 * i, 2 * j));

        t.du[1] = -32;  // the right edge lands at 16: F = s i / 2
        t.dv[2] = -32;
        t.rounding = 1;
        Warped half(t, 0);
        WarpVop(t, refs, &half);
        for (int j = 0; j < 32; ++j) {
            for (int i = 0; i < 32; ++i) {
                const int x = i >> 1, y = j >> 1, fx = i & 1, fy = j & 1;
                // The weights are products of 2 - f and f, four quarters in total: at odd i and
                // even j, two neighbours count 2 each.
                const int sum = Sample(refs.luma, x, y) * (2 - fx) * (2 - fy) +
                                Sample(refs.luma, x + 1, y) * fx * (2 - fy) +
                                Sample(refs.luma, x, y + 1) * (2 - fx) * fy + Sample(refs.luma, x + 1, y + 1) * fx * fy;
                // Rescales the quarters to the kit's denominator s * s, exactly since it is a
                // multiple of 4, then applies the rounding of 1 set above.
                const int s = 2 << accuracy;
                ASSERT_EQ(half.luma.At(i, j)[0], (sum * s * s / 4 + s * s / 2 - 1) / (s * s)) << i << ", " << j;
            }
        }
    }
}

// An affine zoom and rotation on a VOP whose size is no power of two.
TEST(Warp, AffineZoomMatchesTranscription) {
    std::mt19937 rng(13);
    for (int numPoints : {2, 3}) {
        for (int accuracy = 0; accuracy <= 3; ++accuracy) {
            WarpSetup t;
            t.numPoints = numPoints;
            t.accuracy = accuracy;
            t.rounding = 1;
            // W' becomes 64 and H' 32, so the extended corners really differ from the given ones
            // and their rounding is tested.
            t.vop = t.ref = {0, 0, 44, 28};
            // The uneven offsets turn, stretch and shift the picture at once; with two points the
            // transcription leaves the third pair out of its result.
            const int32_t du[3] = {3, 17, -9}, dv[3] = {-5, 11, 13};
            std::copy(du, du + 3, t.du);
            std::copy(dv, dv + 3, t.dv);
            References refs(t, rng);
            Warped out(t, 4);
            WarpVop(t, refs, &out);
            SCOPED_TRACE(testing::Message() << numPoints << " points, accuracy " << accuracy);
            ExpectStandardPicture(t, refs, out);
        }
    }
}

// Reference positions beyond the reference rectangle take its edge samples.
TEST(Warp, ClampsAtReferenceEdges) {
    std::mt19937 rng(14);
    WarpSetup t;
    t.numPoints = 1;
    t.accuracy = 2;
    t.vop = t.ref = {0, 0, 16, 16};
    t.du[0] = -41;  // 20.5 samples left: everything left of the picture
    t.dv[0] = 300;  // far below
    References refs(t, rng);
    Warped out(t, 0);
    WarpVop(t, refs, &out);
    // Even the rightmost column lands at 15 - 20.5 = -5.5 and row 0 at 150, so each sample takes
    // the bottom left corner.
    const int corner = refs.luma.At(0, 15)[0];
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) ASSERT_EQ(out.luma.At(i, j)[0], corner);
    const int chromaCorner = refs.cr.At(0, 7)[0];
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) ASSERT_EQ(out.cr.At(i, j)[0], chromaCorner);

    // Partly outside on the right: the last column repeats, the border junk
    // of the reference plane never shows.
    t.du[0] = 13;
    t.dv[0] = 0;
    Warped right(t, 0);
    WarpVop(t, refs, &right);
    for (int j = 0; j < 16; ++j) {
        for (int i = 0; i < 16; ++i) {
            // An offset of 13 half samples is 6.5 samples. From x = 15 on, both neighbours clamp
            // to column 15 and the average is that sample.
            const int x = i + 6;
            const int expected =
                x >= 15 ? refs.luma.At(15, j)[0] : (refs.luma.At(x, j)[0] + refs.luma.At(x + 1, j)[0] + 1) >> 1;
            ASSERT_EQ(right.luma.At(i, j)[0], expected) << i << ", " << j;
        }
    }
}

// The ideal continuous map of the trajectory's points: (0,0) -> p0,
// (W,0) -> p1, (0,H) -> p2, (W,H) -> p3 (luminance samples).
struct Point {
    double x, y;
};

// Computed in floating point from the corner positions alone, without the extended corners or
// integer rounding, so it checks the transcription's interpretation and not just its arithmetic.
Point IdealMap(int numPoints, const Point p[4], double W, double H, double i, double j) {
    if (numPoints == 2) {  // similarity through p0 and p1
        // A is the scale along the edge and B its turn; using both for i and j keeps angles and
        // proportions.
        const double A = (p[1].x - p[0].x) / W, B = (p[1].y - p[0].y) / W;
        return {p[0].x + A * i - B * j, p[0].y + B * i + A * j};
    }
    if (numPoints == 3)
        return {p[0].x + (p[1].x - p[0].x) * i / W + (p[2].x - p[0].x) * j / H,
                p[0].y + (p[1].y - p[0].y) * i / W + (p[2].y - p[0].y) * j / H};
    // Unit square to quadrilateral (Heckbert), corners in the order
    // (0,0), (1,0), (1,1), (0,1).
    const Point q0 = p[0], q1 = p[1], q2 = p[3], q3 = p[2];
    // Zero for a parallelogram; g and h are then zero, w stays 1 and the map is affine.
    const double sx = q0.x - q1.x + q2.x - q3.x, sy = q0.y - q1.y + q2.y - q3.y;
    const double dx1 = q1.x - q2.x, dx2 = q3.x - q2.x, dy1 = q1.y - q2.y, dy2 = q3.y - q2.y;
    const double den = dx1 * dy2 - dx2 * dy1;
    const double g = (sx * dy2 - dx2 * sy) / den, h = (dx1 * sy - sx * dy1) / den;
    const double a = q1.x - q0.x + g * q1.x, b = q3.x - q0.x + h * q3.x, c = q0.x;
    const double d = q1.y - q0.y + g * q1.y, e = q3.y - q0.y + h * q3.y, f = q0.y;
    const double u = i / W, v = j / H, w = g * u + h * v + 1;
    return {(a * u + b * v + c) / w, (d * u + e * v + f) / w};
}

// On a reference whose samples are 4 x (its column), the warped picture shows
// 4 F / s: the positions themselves, to be compared with the ideal map
// (luminance, and chrominance at the centre of its 2 x 2 luminance samples).
TEST(Warp, PositionsFollowTheIdealMapping) {
    for (int numPoints = 2; numPoints <= 4; ++numPoints) {
        for (int axis = 0; axis < 2; ++axis) {
            WarpSetup t;
            t.spriteEnable = 1;
            t.numPoints = numPoints;
            t.accuracy = 3;
            t.vop = {0, 0, 30, 22};
            t.ref = {-16, -8, 60, 60};
            const int32_t du[4] = {10, 6, -4, 8}, dv[4] = {12, -6, 4, 10};
            std::copy(du, du + 4, t.du);
            std::copy(dv, dv + 4, t.dv);
            // The corners written out from the offsets: each is the unwarped corner plus half the
            // accumulated sum. For the fourth, x is 30 + (10 + 6 - 4 + 8) / 2 = 40 and y is 22 +
            // (12 - 6 + 4 + 10) / 2 = 32.
            const Point p[4] = {{5, 6}, {30 + 8, 3}, {3, 22 + 8}, {30 + 10, 22 + 10}};
            std::mt19937 rng(15);
            References refs(t, rng);
            // A ramp turns positions into sample values, along x or y depending on the axis. The
            // largest value, 4 * 59 = 236, still fits a byte.
            for (int y = 0; y < refs.luma.height; ++y)
                for (int x = 0; x < refs.luma.width; ++x)
                    refs.luma.At(x, y)[0] = static_cast<uint8_t>(4 * (axis ? y : x));
            for (int y = 0; y < refs.cb.height; ++y)
                for (int x = 0; x < refs.cb.width; ++x) refs.cb.At(x, y)[0] = static_cast<uint8_t>(4 * (axis ? y : x));
            Warped out(t, 0);
            WarpVop(t, refs, &out);
            SCOPED_TRACE(testing::Message() << numPoints << " points, axis " << axis);
            for (int j = 0; j < 22; ++j) {
                for (int i = 0; i < 30; ++i) {
                    const Point m = IdealMap(numPoints, p, 30, 22, i, j);
                    // The ramp counts from the rectangle's edge while the map gives sprite
                    // coordinates, so the origin is taken off. The tolerance of 1 equals a quarter
                    // of a sample in position.
                    const double ideal = 4 * (axis ? m.y - t.ref.y : m.x - t.ref.x);
                    ASSERT_NEAR(out.luma.At(i, j)[0], ideal, 1.0) << "luma " << i << ", " << j;
                }
            }
            for (int j = 0; j < 11; ++j) {
                for (int i = 0; i < 15; ++i) {
                    const Point m = IdealMap(numPoints, p, 30, 22, 2 * i + 0.5, 2 * j + 0.5);
                    // Turns the luminance position of the 2 x 2 centre back into a chrominance
                    // column or row: remove the half sample, halve, then subtract the halved
                    // origin.
                    const double c = axis ? (m.y - 0.5) / 2 - t.ref.y / 2 : (m.x - 0.5) / 2 - t.ref.x / 2;
                    ASSERT_NEAR(out.cb.At(i, j)[0], 4 * c, 1.0) << "chroma " << i << ", " << j;
                }
            }
        }
    }
}

// Only the destination rectangle is written, also for a rectangle inside a
// macroblock.
TEST(Warp, WritesOnlyTheDestinationRectangle) {
    std::mt19937 rng(16);
    WarpSetup t;
    t.numPoints = 3;
    t.accuracy = 1;
    t.du[0] = 5;
    t.du[1] = 9;
    t.dv[2] = -7;
    t.vop = t.ref = {0, 0, 32, 32};
    References refs(t, rng);
    WarpSpec spec{};
    ASSERT_EQ(Init(t, &spec), 0);
    Plane out(32, 32, 4);
    // Covers columns 5 to 11 and rows 9 to 11, with neither a side nor an edge on a block
    // boundary.
    const WarpRect rect = {5, 9, 7, 3};
    // The destination pointer addresses the VOP's origin, not the rectangle's corner; WarpLuma is
    // expected to add the offset itself.
    ASSERT_EQ(WarpLuma(refs.luma.At(0, 0), refs.luma.stride, out.At(0, 0), out.stride, rect, &spec), 0);
    const StandardWarp warp(t);
    for (int j = -4; j < 36; ++j) {
        for (int i = -4; i < 36; ++i) {
            int expected = 0xcd;
            if (i >= 5 && i < 12 && j >= 9 && j < 12) {
                Big F, G;
                warp.Luma(i, j, &F, &G);
                expected = Reconstruct(refs.luma.At(0, 0), refs.luma.stride, t.ref, F, G, warp.s(), 0);
            }
            ASSERT_EQ(out.At(i, j)[0], expected) << i << ", " << j;
        }
    }
}

// On a large sprite the perspective numerators exceed 64 bits (and a far
// fourth point makes them larger still); a few macroblocks of it against the
// transcription.
TEST(Warp, PerspectiveOnALargeSpriteMatchesTranscription) {
    std::mt19937 rng(19);
    std::uniform_int_distribution<int> d(-40, 40);
    WarpSetup t;
    t.spriteEnable = 1;
    t.numPoints = 4;
    t.vop = {0, 0, 1000, 1000};
    t.ref = {-24, -24, 1048, 1048};
    References refs(t, rng);
    // 1000 padded to macroblocks is 1008. The planes are reused across trials because each block
    // is compared right after it is written.
    Plane luma(1008, 1008, 0), cb(504, 504, 0), cr(504, 504, 0);
    for (int trial = 0; trial < 8; ++trial) {
        // Alternates between sixteenths and eighths of a sample, the two finest units and thus the
        // larger intermediate values.
        t.accuracy = 3 - (trial & 1);
        for (int k = 0; k < 4; ++k) {
            t.du[k] = d(rng);
            t.dv[k] = d(rng);
        }
        // The later trials throw the fourth point about 8000 samples away, for a strong
        // perspective and larger products.
        if (trial >= 4) {
            t.du[3] = 16000;
            t.dv[3] = -15000;
        }
        WarpSpec spec{};
        ASSERT_EQ(Init(t, &spec), 0);
        const StandardWarp warp(t);
        const WarpRect cref = ChromaRect(t.ref);
        // The four corners of the VOP and one inner block: di and dj are largest in the far
        // corner, where the products grow most.
        for (const WarpRect r : {WarpRect{0, 0, 16, 16}, WarpRect{984, 0, 16, 16}, WarpRect{0, 984, 16, 16},
                                 WarpRect{984, 984, 16, 16}, WarpRect{496, 400, 16, 16}}) {
            const WarpRect rc = {r.x / 2, r.y / 2, 8, 8};
            ASSERT_EQ(WarpLuma(refs.luma.At(0, 0), refs.luma.stride, luma.At(0, 0), luma.stride, r, &spec), 0);
            ASSERT_EQ(WarpChroma(refs.cb.At(0, 0), refs.cb.stride, refs.cr.At(0, 0), refs.cr.stride, cb.At(0, 0),
                                 cb.stride, cr.At(0, 0), cr.stride, rc, &spec),
                      0);
            for (int j = r.y; j < r.y + 16; ++j) {
                for (int i = r.x; i < r.x + 16; ++i) {
                    Big F, G;
                    warp.Luma(i, j, &F, &G);
                    ASSERT_EQ(luma.At(i, j)[0],
                              Reconstruct(refs.luma.At(0, 0), refs.luma.stride, t.ref, F, G, warp.s(), 0))
                        << "trial " << trial << " luma " << i << ", " << j;
                }
            }
            for (int j = rc.y; j < rc.y + 8; ++j) {
                for (int i = rc.x; i < rc.x + 8; ++i) {
                    Big F, G;
                    warp.Chroma(i, j, &F, &G);
                    ASSERT_EQ(cb.At(i, j)[0], Reconstruct(refs.cb.At(0, 0), refs.cb.stride, cref, F, G, warp.s(), 0))
                        << "trial " << trial << " chroma " << i << ", " << j;
                    ASSERT_EQ(cr.At(i, j)[0], Reconstruct(refs.cr.At(0, 0), refs.cr.stride, cref, F, G, warp.s(), 0))
                        << "trial " << trial << " chroma " << i << ", " << j;
                }
            }
        }
    }
}

// Uses EXPECT_EQ because a function with a return value cannot hold ASSERT_EQ. The starting value
// of -999 is not expected by the cases below, so a vector left unwritten is noticed.
MotionVector GmcVector(const WarpSetup& t, int x, int y) {
    WarpSpec spec{};
    EXPECT_EQ(Init(t, &spec), 0);
    MotionVector mv = {-999, -999};
    EXPECT_EQ(GetGmcVector(x, y, &mv, &spec), 0);
    return mv;
}

TEST(GmcVector, TranslationAndClipping) {
    struct Case {
        int numPoints, quarterSample, fcode, du, dv, x, y;
        int16_t mvx, mvy;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 0, 16, 32, 0, 0},  // no points: (0, 0)
        {0, 1, 1, 0, 0, 0, 0, 0, 0},
        {1, 0, 1, 4, -2, 0, 0, 4, -2},      // the translation in half samples
        {1, 0, 1, 4, -2, 32, 16, 4, -2},    // the same for every macroblock
        {1, 1, 2, 4, -2, 16, 0, 8, -4},     // in quarter samples
        {1, 0, 1, 40, -40, 0, 0, 31, -32},  // clipped to -32 .. 31
        {1, 0, 2, 40, -40, 0, 0, 40, -40},  // inside -64 .. 63
        {1, 1, 1, 20, 3, 0, 0, 31, 6},      // 40 quarter samples clipped
        {1, 0, 7, 2100, -2100, 0, 0, 2047, -2048},
    };
    for (const Case& c : cases) {
        // The expected vector is the same at each accuracy, since the position unit s cancels out
        // of the averaged displacement.
        for (int accuracy = 0; accuracy <= 3; ++accuracy) {
            WarpSetup t;
            t.numPoints = c.numPoints;
            t.quarterSample = c.quarterSample;
            t.fcode = c.fcode;
            t.accuracy = accuracy;
            t.du[0] = c.du;
            t.dv[0] = c.dv;
            t.vop = t.ref = {0, 0, 48, 48};
            const MotionVector mv = GmcVector(t, c.x, c.y);
            EXPECT_EQ(mv.x, c.mvx) << "du " << c.du << " accuracy " << accuracy;
            EXPECT_EQ(mv.y, c.mvy) << "dv " << c.dv << " accuracy " << accuracy;
        }
    }
}

// The average displacement of the 256 luminance samples against a direct sum
// of the transcription's positions.
TEST(GmcVector, AveragesTheWarpedPositions) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> d(-60, 60), fcodes(1, 3);
    for (int numPoints = 2; numPoints <= 3; ++numPoints) {
        for (int trial = 0; trial < 40; ++trial) {
            WarpSetup t;
            t.numPoints = numPoints;
            t.accuracy = trial & 3;
            t.quarterSample = (trial >> 2) & 1;
            t.fcode = fcodes(rng);
            t.vop = t.ref = {0, 0, 52, 40};
            for (int k = 0; k < numPoints; ++k) {
                t.du[k] = d(rng);
                t.dv[k] = d(rng);
            }
            const StandardWarp warp(t);
            WarpSpec spec{};
            ASSERT_EQ(Init(t, &spec), 0);
            // The 52 x 40 VOP is padded to 64 x 48, so macroblocks that extend past it are
            // included.
            for (int y = 0; y < 48; y += 16) {
                for (int x = 0; x < 64; x += 16) {
                    Big sumF = 0, sumG = 0;
                    for (int j = y; j < y + 16; ++j) {
                        for (int i = x; i < x + 16; ++i) {
                            Big F, G;
                            warp.Luma(i, j, &F, &G);
                            // Sums displacements rather than positions, by taking the sample's own
                            // place off in 1/s units.
                            sumF += F - Big{warp.s()} * i;
                            sumG += G - Big{warp.s()} * j;
                        }
                    }
                    // A sum over 256 samples in 1/s units divides by 256 s for whole samples, by
                    // 128 s for half samples and by 64 s for quarter samples.
                    const Big unit = Big{warp.s()} * (t.quarterSample ? 64 : 128);
                    // The range follows fcode: -32 .. 31 for 1, -64 .. 63 for 2 and -128 .. 127
                    // for 3. Rounding comes first and clipping second.
                    const Big lo = -(16 << t.fcode), hi = (16 << t.fcode) - 1;
                    MotionVector mv;
                    ASSERT_EQ(GetGmcVector(x, y, &mv, &spec), 0);
                    EXPECT_EQ(mv.x, static_cast<int>(ClampBig(RoundDivRef(sumF, unit), lo, hi))) << x << ", " << y;
                    EXPECT_EQ(mv.y, static_cast<int>(ClampBig(RoundDivRef(sumG, unit), lo, hi))) << x << ", " << y;
                }
            }
        }
    }
}

TEST(BrightnessChange, ScalesEverySampleByTheFactorsGain) {
    struct Case {
        int factor, gain;  // g = 1024 + (1024 factor +- 50) / 100, truncated
    };
    const Case cases[] = {{-112, -123}, {-1, 1014}, {1, 1034}, {100, 2048}, {1648, 17900}, {-100, 0}, {0, 1024}};
    for (const Case& c : cases) {
        // Two rows of 300 samples, of which 256 are processed. The first row holds each byte value
        // once; the rest is 77, so the second row and the columns beyond the width can be told
        // apart.
        std::vector<uint8_t> plane(2 * 300, 77);
        for (int v = 0; v < 256; ++v) plane[v] = static_cast<uint8_t>(v);
        ASSERT_EQ(ApplyBrightnessChange(plane.data(), 300, 256, 2, c.factor), 0);
        for (int v = 0; v < 256; ++v) {
            // A gain of 1024 leaves samples unchanged, as 520 is less than one full step. A
            // negative gain ends at 0, and 2048 doubles: 128 becomes 256 and is clamped to 255.
            const int expected = std::clamp((v * c.gain + 520) >> 10, 0, 255);
            ASSERT_EQ(plane[v], expected) << "factor " << c.factor << " sample " << v;
        }
        const int expected77 = std::clamp((77 * c.gain + 520) >> 10, 0, 255);
        for (int x = 256; x < 300; ++x) ASSERT_EQ(plane[x], 77) << "outside the width";
        for (int x = 300; x < 556; ++x) ASSERT_EQ(plane[x], expected77) << "second row";
        for (int x = 556; x < 600; ++x) ASSERT_EQ(plane[x], 77) << "outside the width";
    }
}

TEST(BrightnessChange, RefusesBadArguments) {
    uint8_t plane[16] = {};
    EXPECT_NE(ApplyBrightnessChange(nullptr, 4, 4, 4, 1), 0);
    // One past either end of the accepted factors -112 and 1648, both of which the test above
    // uses.
    EXPECT_NE(ApplyBrightnessChange(plane, 4, 4, 4, -113), 0);
    EXPECT_NE(ApplyBrightnessChange(plane, 4, 4, 4, 1649), 0);
    // A stride below the width and a negative width are refused as well.
    EXPECT_NE(ApplyBrightnessChange(plane, 3, 4, 4, 1), 0);
    EXPECT_NE(ApplyBrightnessChange(plane, 4, -1, 4, 1), 0);
}

TEST(Warp, InitRefusesUnsupportedSetups) {
    struct Case {
        const char* what;
        int numPoints, spriteEnable, accuracy, rounding, fcode;
        WarpRect ref, vop;
    };
    // A valid rectangle, so that a refused row differs from an accepted setup in one respect.
    const WarpRect r = {0, 0, 32, 32};
    const Case cases[] = {
        {"4 points with GMC", 4, 2, 0, 0, 1, r, r},
        {"5 points", 5, 1, 0, 0, 1, r, r},
        {"negative points", -1, 2, 0, 0, 1, r, r},
        {"accuracy 4", 1, 2, 4, 0, 1, r, r},
        {"accuracy -1", 1, 2, -1, 0, 1, r, r},
        {"fcode 0", 1, 2, 0, 0, 0, r, r},
        {"fcode 8", 1, 2, 0, 0, 8, r, r},
        {"rounding 2 with GMC", 1, 2, 0, 2, 1, r, r},
        {"empty reference", 1, 2, 0, 0, 1, {0, 0, 0, 32}, r},
        {"empty VOP", 1, 2, 0, 0, 1, r, {0, 0, 32, 0}},
        {"negative VOP", 1, 1, 0, 0, 1, r, {0, 0, -16, 16}},
        {"huge VOP", 1, 1, 0, 0, 1, r, {0, 0, 1 << 20, 16}},
    };
    WarpSpec spec{};
    const int32_t du[4] = {1, 2, 3, 4}, dv[4] = {4, 3, 2, 1};
    for (const Case& c : cases)
        EXPECT_NE(InitWarp(&spec, du, dv, c.numPoints, c.spriteEnable, c.accuracy, c.rounding, 0, c.fcode, c.ref,
                           c.vop),
                  0)
            << c.what;
    EXPECT_NE(InitWarp(nullptr, du, dv, 1, 2, 0, 0, 0, 1, r, r), 0);
    EXPECT_NE(InitWarp(&spec, nullptr, dv, 1, 2, 0, 0, 0, 1, r, r), 0);
    // A first offset of 32768 half samples is too far, while the perspective test below relies on
    // offsets of up to 16384 being accepted.
    const int32_t far[4] = {1 << 15, 0, 0, 0};
    EXPECT_NE(InitWarp(&spec, far, dv, 1, 2, 0, 0, 0, 1, r, r), 0);
    // Accepted: 4 points for a static sprite (whose rounding is ignored), and
    // no trajectory at all without points.
    EXPECT_EQ(InitWarp(&spec, du, dv, 4, 1, 3, 5, 0, 1, r, r), 0);
    EXPECT_EQ(InitWarp(&spec, nullptr, nullptr, 0, 2, 0, 1, 1, 7, r, r), 0);
}

TEST(Warp, OperationsRefuseBadArguments) {
    WarpSpec spec{};
    std::vector<uint8_t> plane(64 * 64);
    const WarpRect r = {0, 0, 40, 24};
    const int32_t du[4] = {2, 0, 0, 0}, dv[4] = {0, 0, 0, 0};
    MotionVector mv;
    // A record that InitWarp refused is unusable.
    ASSERT_NE(InitWarp(&spec, du, dv, 1, 2, 9, 0, 0, 1, r, r), 0);
    EXPECT_NE(WarpLuma(plane.data(), 64, plane.data(), 64, {0, 0, 16, 16}, &spec), 0);
    EXPECT_NE(GetGmcVector(0, 0, &mv, &spec), 0);

    // Setting up the same record again with valid arguments makes it usable, so the refusals below
    // come from the arguments of each call.
    ASSERT_EQ(InitWarp(&spec, du, dv, 1, 2, 0, 0, 0, 1, r, r), 0);
    // Reference and destination share one plane since just the return values matter here.
    const uint8_t* ref = plane.data();
    uint8_t* dst = plane.data();
    EXPECT_NE(WarpLuma(nullptr, 64, dst, 64, {0, 0, 16, 16}, &spec), 0);
    EXPECT_NE(WarpLuma(ref, 64, dst, 64, {0, 0, 16, 16}, nullptr), 0);
    // The VOP padded to whole macroblocks (48 x 32) bounds the destination.
    EXPECT_EQ(WarpLuma(ref, 64, dst, 64, {32, 16, 16, 16}, &spec), 0);
    EXPECT_NE(WarpLuma(ref, 64, dst, 64, {48, 0, 16, 16}, &spec), 0);
    EXPECT_NE(WarpLuma(ref, 64, dst, 64, {-1, 0, 16, 16}, &spec), 0);
    EXPECT_NE(WarpLuma(ref, 64, dst, 64, {0, 0, -2, 16}, &spec), 0);
    // The reference is 40 samples wide, so a stride of 32 would make its rows overlap.
    EXPECT_NE(WarpLuma(ref, 32, dst, 64, {0, 0, 16, 16}, &spec), 0);
    // The chrominance bound is half the luminance one, 24 x 16: this block ends exactly there, and
    // the next call starts past it.
    EXPECT_EQ(WarpChroma(ref, 64, ref, 64, dst, 64, dst, 64, {16, 8, 8, 8}, &spec), 0);
    EXPECT_NE(WarpChroma(ref, 64, ref, 64, dst, 64, dst, 64, {24, 0, 8, 8}, &spec), 0);
    EXPECT_NE(WarpChroma(ref, 64, nullptr, 64, dst, 64, dst, 64, {0, 0, 8, 8}, &spec), 0);
    EXPECT_NE(GetGmcVector(0, 0, nullptr, &spec), 0);
}

// Degenerate perspective trajectories (zero denominators) and extreme
// trajectories stay inside the reference.
TEST(Warp, ExtremePerspectiveStaysInsideTheReference) {
    std::mt19937 rng(18);
    std::uniform_int_distribution<int> huge(-16384, 16384);
    for (int trial = 0; trial < 20; ++trial) {
        WarpSetup t;
        t.spriteEnable = 1;
        t.numPoints = 4;
        t.accuracy = trial & 3;
        t.vop = {0, 0, 24, 16};
        t.ref = {-4, -2, 30, 20};
        for (int k = 0; k < 4; ++k) {
            // The first two trials start from zero offsets: the first is then made degenerate, the
            // second stays a plain copy given through four points.
            t.du[k] = trial < 2 ? 0 : huge(rng);
            t.dv[k] = trial < 2 ? 0 : huge(rng);
        }
        if (trial == 0) {  // i1' = i3' and i2' = i3': D = 0, all four points on a line
            // The first three points land at (0, 0) and the fourth at (24, 16), so D, g and h are
            // zero and so is the denominator for each sample. The transcription then yields
            // position 0, and the kit has to agree.
            t.du[1] = -48;
            t.du[2] = 0;
            t.du[3] = 48;
            t.dv[1] = 0;
            t.dv[2] = -32;
            t.dv[3] = 32;
        }
        SCOPED_TRACE(trial);
        References refs(t, rng);
        Warped out(t, 8);
        WarpVop(t, refs, &out);
        // The comparison also scans the border of 8, so a stray write caused by a huge position is
        // reported.
        ExpectStandardPicture(t, refs, out);
    }
}

}  // namespace
}  // namespace m4v
