// SSE2 variant of Xvid's inverse DCT (kit/InverseDctXvid.cpp). Rows: the
// block is transposed so that each vector holds one coefficient of eight
// rows; interleaved pairs of them go through 16-bit multiply-adds with
// weight pairs that differ by lane (each row has the weights of its class),
// the modular 32-bit sums of the portable code. The results, transposed
// back, run through the column pass's 16-bit operations eight columns at a
// time: the same high-half products and saturating sums.
#include "kit/x86/InverseDctX86.h"

#if defined(M4VDEC_KIT_X86)
#include <emmintrin.h>

#include "kit/InverseDctTable.h"
#include "kit/x86/Transpose8x8.h"

#define M4VDEC_SSE2 __attribute__((target("sse2")))

namespace m4v {
namespace {

// [x][pair p][half h]: for the rows 4h + j (j = 0..3), the weights of
// coefficients 2p and 2p + 1 in result x, interleaved as the inputs are.
struct alignas(16) XvidPairWeights {
    int16_t w[8][4][2][8];
};

constexpr XvidPairWeights MakePairWeights() {
    XvidPairWeights t{};
    for (int x = 0; x < 8; ++x)
        for (int p = 0; p < 4; ++p)
            for (int h = 0; h < 2; ++h)
                for (int j = 0; j < 4; ++j) {
                    const int c = kXvidRowClass[4 * h + j];
                    t.w[x][p][h][2 * j] = static_cast<int16_t>(XvidRowWeight(c, 2 * p, x));
                    t.w[x][p][h][2 * j + 1] = static_cast<int16_t>(XvidRowWeight(c, 2 * p + 1, x));
                }
    return t;
}

constexpr XvidPairWeights kPairWeights = MakePairWeights();

M4VDEC_SSE2 inline __m128i Weights(int x, int p, int h) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kPairWeights.w[x][p][h]));
}

// Rows: r[x] holds result x of rows 0..7, from the first `pairs` pairs of
// coefficients.
template <int Pairs>
M4VDEC_SSE2 inline void RowPass(const __m128i (&f)[8], __m128i (&r)[8]) {
    const __m128i roundLow = _mm_setr_epi32(kXvidRowRounding[0], kXvidRowRounding[1], kXvidRowRounding[2],
                                            kXvidRowRounding[3]);
    const __m128i roundHigh = _mm_setr_epi32(kXvidRowRounding[4], kXvidRowRounding[5], kXvidRowRounding[6],
                                             kXvidRowRounding[7]);
    __m128i low[4], high[4];
    for (int p = 0; p < Pairs; ++p) {
        low[p] = _mm_unpacklo_epi16(f[2 * p], f[2 * p + 1]);
        high[p] = _mm_unpackhi_epi16(f[2 * p], f[2 * p + 1]);
    }
    for (int x = 0; x < 8; ++x) {
        __m128i sumLow = roundLow, sumHigh = roundHigh;
        for (int p = 0; p < Pairs; ++p) {
            sumLow = _mm_add_epi32(sumLow, _mm_madd_epi16(low[p], Weights(x, p, 0)));
            sumHigh = _mm_add_epi32(sumHigh, _mm_madd_epi16(high[p], Weights(x, p, 1)));
        }
        r[x] = _mm_packs_epi32(_mm_srai_epi32(sumLow, 11), _mm_srai_epi32(sumHigh, 11));
    }
}

M4VDEC_SSE2 inline __m128i MulHigh(__m128i a, int16_t b) { return _mm_mulhi_epi16(a, _mm_set1_epi16(b)); }

}  // namespace

M4VDEC_SSE2 void XvidInverseTransformSse2(const int16_t coeffs[64], int support, int16_t out[64]) {
    // Columns at or past the support are masked off, rows past it never read.
    const __m128i keep = support >= 8   ? _mm_set1_epi16(-1)
                         : support >= 4 ? _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1)
                                        : _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, -1);
    const int size = support >= 8 ? 8 : (support >= 4 ? 4 : 2);
    __m128i rows[8];
    for (int v = 0; v < 8; ++v) {
        rows[v] = v < size ? _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * v)), keep)
                           : _mm_setzero_si128();
    }
    // f[u]: coefficient u of rows 0..7.
    __m128i f[8], r[8], g[8];
    Transpose8x8(rows, f);
    if (size == 8)
        RowPass<4>(f, r);
    else if (size == 4)
        RowPass<2>(f, r);
    else
        RowPass<1>(f, r);
    // g[v]: row v's results, columns in the lanes.
    Transpose8x8(r, g);
    const __m128i tp17 = _mm_adds_epi16(g[1], MulHigh(g[7], kXvidTan1));
    const __m128i tm17 = _mm_subs_epi16(MulHigh(g[1], kXvidTan1), g[7]);
    const __m128i t3x5 = _mm_adds_epi16(g[5], MulHigh(g[5], kXvidTan3Minus1));
    const __m128i t3x3 = _mm_adds_epi16(g[3], MulHigh(g[3], kXvidTan3Minus1));
    const __m128i tp35 = _mm_adds_epi16(g[3], t3x5), tm35 = _mm_subs_epi16(t3x3, g[5]);
    const __m128i b0 = _mm_adds_epi16(tp17, tp35), b3 = _mm_subs_epi16(tm17, tm35);
    const __m128i d1 = _mm_subs_epi16(tp17, tp35), d2 = _mm_adds_epi16(tm17, tm35);
    const __m128i s12 = MulHigh(_mm_adds_epi16(d1, d2), kXvidCos4);
    const __m128i m12 = MulHigh(_mm_subs_epi16(d1, d2), kXvidCos4);
    const __m128i b1 = _mm_adds_epi16(s12, s12), b2 = _mm_adds_epi16(m12, m12);
    const __m128i tp26 = _mm_adds_epi16(g[2], MulHigh(g[6], kXvidTan2));
    const __m128i tm26 = _mm_subs_epi16(MulHigh(g[2], kXvidTan2), g[6]);
    const __m128i tp04 = _mm_adds_epi16(g[0], g[4]), tm04 = _mm_subs_epi16(g[0], g[4]);
    const __m128i a0 = _mm_adds_epi16(tp04, tp26), a3 = _mm_subs_epi16(tp04, tp26);
    const __m128i a1 = _mm_adds_epi16(tm04, tm26), a2 = _mm_subs_epi16(tm04, tm26);
    const __m128i y[8] = {_mm_adds_epi16(a0, b0), _mm_adds_epi16(a1, b1), _mm_adds_epi16(a2, b2),
                          _mm_adds_epi16(a3, b3), _mm_subs_epi16(a3, b3), _mm_subs_epi16(a2, b2),
                          _mm_subs_epi16(a1, b1), _mm_subs_epi16(a0, b0)};
    for (int k = 0; k < 8; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k), _mm_srai_epi16(y[k], 6));
}

}  // namespace m4v

#endif
