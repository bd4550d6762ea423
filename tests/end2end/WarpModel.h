// A slow model of sprite warping and global motion compensation written from
// ISO/IEC 14496-2 7.8 (sprite reference point decoding, warping with up to
// four points, sample reconstruction) and of the GMC macroblock vector, for
// end-to-end tests of written S-VOPs.
#pragma once
#include <cstdint>

#include "end2end/EndToEnd.h"

namespace m4v {
namespace test {

using Wide = __int128;

// "//": to the nearest integer, halves away from zero.
inline Wide DivRoundAway(Wide a, Wide b) {
    if (b < 0) a = -a, b = -b;
    const Wide q = (2 * (a < 0 ? -a : a) + b) / (2 * b);
    return a < 0 ? -q : q;
}

// "////": toward minus infinity.
inline Wide DivFloor(Wide a, Wide b) {
    if (b < 0) a = -a, b = -b;
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// "///": to the nearest integer, positive halves away from zero, negative
// halves toward zero.
inline Wide DivRoundHalfUp(Wide a, Wide b) {
    if (b < 0) a = -a, b = -b;
    return DivFloor(2 * a + b, 2 * b);
}

struct WarpModel {
    // Set by the test.
    int points = 0;
    int accuracy = 0;
    int rounding = 0;     // vop_rounding_type for GMC, 0 for static sprites
    int quarterSample = 0;
    int fcode = 1;
    int width = 0;        // VOP size
    int height = 0;
    int refX = 0, refY = 0, refW = 0, refH = 0;  // luminance reference rectangle
    int du[4] = {0, 0, 0, 0};
    int dv[4] = {0, 0, 0, 0};

    // Derived by Init.
    Wide s = 2, r = 8;
    Wide ip[4] = {0, 0, 0, 0}, jp[4] = {0, 0, 0, 0};  // sprite reference points i', j'
    Wide i1v = 0, j1v = 0, i2v = 0, j2v = 0;          // virtual points i'', j''
    Wide wv = 1, hv = 1;                              // W', H'
    Wide pa = 0, pb = 0, pc = 0, pd = 0, pe = 0, pf = 0, pg = 0, ph = 0, pD = 0;

    void Init() {
        s = Wide(2) << accuracy;
        r = 16 / s;
        const Wide W = width, H = height;
        const Wide iv[4] = {0, W, 0, W};
        const Wide jv[4] = {0, 0, H, H};
        const int sumsU[4] = {du[0], du[0] + du[1], du[0] + du[2], du[0] + du[1] + du[2] + du[3]};
        const int sumsV[4] = {dv[0], dv[0] + dv[1], dv[0] + dv[2], dv[0] + dv[1] + dv[2] + dv[3]};
        for (int k = 0; k < 4; ++k) {
            ip[k] = s / 2 * (2 * iv[k] + sumsU[k]);
            jp[k] = s / 2 * (2 * jv[k] + sumsV[k]);
        }
        wv = 1;
        while (wv < W) wv *= 2;
        hv = 1;
        while (hv < H) hv *= 2;
        i1v = 16 * wv + DivRoundAway((W - wv) * (r * ip[0]) + wv * (r * ip[1] - 16 * W), W);
        j1v = DivRoundAway((W - wv) * (r * jp[0]) + wv * (r * jp[1]), W);
        i2v = DivRoundAway((H - hv) * (r * ip[0]) + hv * (r * ip[2]), H);
        j2v = 16 * hv + DivRoundAway((H - hv) * (r * jp[0]) + hv * (r * jp[2] - 16 * H), H);
        if (points == 4) {
            const Wide* i = ip;
            const Wide* j = jp;
            pg = ((i[0] - i[1] - i[2] + i[3]) * (j[2] - j[3]) - (i[2] - i[3]) * (j[0] - j[1] - j[2] + j[3])) * H;
            ph = ((i[1] - i[3]) * (j[0] - j[1] - j[2] + j[3]) - (i[0] - i[1] - i[2] + i[3]) * (j[1] - j[3])) * W;
            pD = (i[1] - i[3]) * (j[2] - j[3]) - (i[2] - i[3]) * (j[1] - j[3]);
            pa = pD * (i[1] - i[0]) * H + pg * i[1];
            pb = pD * (i[2] - i[0]) * W + ph * i[2];
            pc = pD * i[0] * W * H;
            pd = pD * (j[1] - j[0]) * H + pg * j[1];
            pe = pD * (j[2] - j[0]) * W + ph * j[2];
            pf = pD * j[0] * W * H;
        }
    }

    // Warped position of luminance sample (i, j), in 1/s samples.
    void Luma(int i, int j, Wide& F, Wide& G) const {
        const Wide I = i, J = j;
        switch (points) {
            case 0:
                F = s * I;
                G = s * J;
                break;
            case 1:
                F = ip[0] + s * I;
                G = jp[0] + s * J;
                break;
            case 2:
                F = ip[0] + DivRoundHalfUp((-r * ip[0] + i1v) * I + (r * jp[0] - j1v) * J, wv * r);
                G = jp[0] + DivRoundHalfUp((-r * jp[0] + j1v) * I + (-r * ip[0] + i1v) * J, wv * r);
                break;
            case 3:
                F = ip[0] + DivRoundHalfUp((-r * ip[0] + i1v) * hv * I + (-r * ip[0] + i2v) * wv * J, wv * hv * r);
                G = jp[0] + DivRoundHalfUp((-r * jp[0] + j1v) * hv * I + (-r * jp[0] + j2v) * wv * J, wv * hv * r);
                break;
            default: {
                const Wide den = pg * I + ph * J + pD * width * height;
                F = DivRoundHalfUp(pa * I + pb * J + pc, den);
                G = DivRoundHalfUp(pd * I + pe * J + pf, den);
                break;
            }
        }
    }

    // Warped position of chrominance sample (ic, jc), in 1/s chrominance samples.
    void Chroma(int ic, int jc, Wide& F, Wide& G) const {
        const Wide Ic = 4 * Wide(ic) + 1, Jc = 4 * Wide(jc) + 1;
        switch (points) {
            case 0:
                F = s * ic;
                G = s * jc;
                break;
            case 1:
                F = ((ip[0] >> 1) | (ip[0] & 1)) + s * ic;
                G = ((jp[0] >> 1) | (jp[0] & 1)) + s * jc;
                break;
            case 2:
                F = DivRoundHalfUp((-r * ip[0] + i1v) * Ic + (r * jp[0] - j1v) * Jc + 2 * wv * r * ip[0] - 16 * wv,
                                   4 * wv * r);
                G = DivRoundHalfUp((-r * jp[0] + j1v) * Ic + (-r * ip[0] + i1v) * Jc + 2 * wv * r * jp[0] - 16 * wv,
                                   4 * wv * r);
                break;
            case 3:
                F = DivRoundHalfUp((-r * ip[0] + i1v) * hv * Ic + (-r * ip[0] + i2v) * wv * Jc +
                                       2 * wv * hv * r * ip[0] - 16 * wv * hv,
                                   4 * wv * hv * r);
                G = DivRoundHalfUp((-r * jp[0] + j1v) * hv * Ic + (-r * jp[0] + j2v) * wv * Jc +
                                       2 * wv * hv * r * jp[0] - 16 * wv * hv,
                                   4 * wv * hv * r);
                break;
            default: {
                const Wide WH = Wide(width) * height;
                const Wide den = 4 * pg * Ic + 4 * ph * Jc + 8 * pD * WH;
                F = DivRoundHalfUp(2 * pa * Ic + 2 * pb * Jc + 4 * pc - (pg * Ic + ph * Jc + 2 * pD * WH) * s, den);
                G = DivRoundHalfUp(2 * pd * Ic + 2 * pe * Jc + 4 * pf - (pg * Ic + ph * Jc + 2 * pD * WH) * s, den);
                break;
            }
        }
    }

    // Bilinear reconstruction at (F, G) from a reference plane whose sample
    // (0, 0) lies at warped position (x0, y0); taps outside the w x h plane
    // take the nearest edge sample.
    int Reconstruct(const Picture& ref, int plane, int x0, int y0, int w, int h, Wide F, Wide G) const {
        const Wide xi = DivFloor(F, s), yi = DivFloor(G, s);
        const int ri = static_cast<int>(F - xi * s), rj = static_cast<int>(G - yi * s);
        auto tap = [&](Wide x, Wide y) {
            Wide cx = x - x0, cy = y - y0;
            cx = cx < 0 ? 0 : (cx >= w ? w - 1 : cx);
            cy = cy < 0 ? 0 : (cy >= h ? h - 1 : cy);
            return ref.At(plane, static_cast<int>(cx), static_cast<int>(cy));
        };
        const int S = static_cast<int>(s);
        const int y00 = tap(xi, yi), y01 = tap(xi + 1, yi), y10 = tap(xi, yi + 1), y11 = tap(xi + 1, yi + 1);
        const int sum = (S - rj) * ((S - ri) * y00 + ri * y01) + rj * ((S - ri) * y10 + ri * y11);
        return (sum + S * S / 2 - rounding) / (S * S);
    }

    int LumaSample(const Picture& ref, int i, int j) const {
        Wide F, G;
        Luma(i, j, F, G);
        return Reconstruct(ref, 0, refX, refY, refW, refH, F, G);
    }

    int ChromaSample(const Picture& ref, int plane, int ic, int jc) const {
        Wide F, G;
        Chroma(ic, jc, F, G);
        return Reconstruct(ref, plane, refX / 2, refY / 2, (refW + 1) >> 1, (refH + 1) >> 1, F, G);
    }

    // Vector of a GMC macroblock at sample position (x, y): the mean
    // displacement of its 256 luminance samples in the VOL's vector unit,
    // clipped to the fcode's range.
    void GmcVector(int x, int y, int& vx, int& vy) const {
        if (points == 0) {
            vx = vy = 0;
            return;
        }
        Wide sx = 0, sy = 0;
        for (int j = y; j < y + 16; ++j) {
            for (int i = x; i < x + 16; ++i) {
                Wide F, G;
                Luma(i, j, F, G);
                sx += F - s * i;
                sy += G - s * j;
            }
        }
        const Wide unit = quarterSample ? 64 * s : 128 * s;
        const int high = 16 << fcode;
        auto clip = [&](Wide v) { return static_cast<int>(v < -high ? -high : (v > high - 1 ? high - 1 : v)); };
        vx = clip(DivRoundAway(sx, unit));
        vy = clip(DivRoundAway(sy, unit));
    }
};

}  // namespace test
}  // namespace m4v
