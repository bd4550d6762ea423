// Transform coefficient decoding and inverse quantisation (ISO/IEC 14496-2
// 7.4 and Annex B; ITU-T H.263 for short-header blocks). Every code is found
// by one look-up of the next 12 bits (TCOEF, DC size) or by the structure of
// the reversible codes; the look-up tables are built from CoefficientTables.h
// at compile time, so loading the library runs no code.
#include "kit/Coefficients.h"

#include <array>
#include <cstring>

#include "kit/BitWindow.h"
#include "kit/CoefficientTables.h"
#include "kit/CoefficientsTable.h"
#include "kit/CpuFeatures.h"
#include "kit/KitTypes.h"
#include "kit/QuantSetup.h"
#include "kit/x86/CoefficientsX86.h"

namespace m4v {

// Zigzag, alternate-vertical and alternate-horizontal scans of the standard.
const uint8_t kScanTables[3][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
     4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
     52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63},
    {0,  1,  2,  3,  8,  9,  16, 17, 10, 11, 4,  5,  6,  7,  15, 14, 13, 12, 19, 18, 24, 25,
     32, 33, 26, 27, 20, 21, 22, 23, 28, 29, 30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37,
     38, 39, 44, 45, 46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63},
};

namespace {

constexpr int kPeekBits = 12;
constexpr int kLookupSize = 1 << kPeekBits;

// A look-up result. length 0: no code starts with these bits; level 0 marks
// the escape.
struct VlcEntry {
    uint8_t length;
    uint8_t last;
    uint8_t run;
    uint8_t level;
};

// The TCOEF look-ups hold entries packed in 16 bits (length 4, last 1, run
// 6, level 5), which halves their share of the data cache.
using TcoefLookup = std::array<uint16_t, kLookupSize>;

constexpr uint16_t Pack(const VlcEntry& e) {
    return static_cast<uint16_t>(e.length | (e.last << 4) | (e.run << 5) | (e.level << 11));
}

inline VlcEntry Unpack(uint16_t v) {
    return {static_cast<uint8_t>(v & 15u), static_cast<uint8_t>((v >> 4) & 1u), static_cast<uint8_t>((v >> 5) & 63u),
            static_cast<uint8_t>(v >> 11)};
}

constexpr bool FitsPacked(const TcoefCode (&codes)[kTcoefCodeCount]) {
    for (const TcoefCode& c : codes) {
        if (c.length > 15 || c.last > 1 || c.run > 63 || c.level > 31) return false;
    }
    return true;
}
static_assert(FitsPacked(kIntraTcoefCodes) && FitsPacked(kInterTcoefCodes), "TCOEF events must fit 16 bits");

constexpr void FillPrefix(TcoefLookup& table, uint32_t code, int length, VlcEntry entry) {
    const int free = kPeekBits - length;
    const uint32_t first = code << free;
    for (uint32_t i = 0; i < (1u << free); ++i) table[first + i] = Pack(entry);
}

constexpr TcoefLookup BuildTcoefLookup(const TcoefCode (&codes)[kTcoefCodeCount]) {
    TcoefLookup table{};
    for (const TcoefCode& c : codes) FillPrefix(table, c.code, c.length, {c.length, c.last, c.run, c.level});
    FillPrefix(table, kTcoefEscapeCode, kTcoefEscapeLength, {kTcoefEscapeLength, 0, 0, 0});
    return table;
}

constexpr TcoefLookup kIntraTcoefLookup = BuildTcoefLookup(kIntraTcoefCodes);
constexpr TcoefLookup kInterTcoefLookup = BuildTcoefLookup(kInterTcoefCodes);

struct DcSizeEntry {
    uint8_t length;
    uint8_t size;
};

using DcSizeLookup = std::array<DcSizeEntry, kLookupSize>;

constexpr DcSizeLookup BuildDcSizeLookup(const DcSizeCode (&codes)[13]) {
    DcSizeLookup table{};
    for (int size = 0; size < 13; ++size) {
        const int free = kPeekBits - codes[size].length;
        const uint32_t first = uint32_t(codes[size].code) << free;
        for (uint32_t i = 0; i < (1u << free); ++i) {
            table[first + i] = {codes[size].length, static_cast<uint8_t>(size)};
        }
    }
    return table;
}

constexpr DcSizeLookup kDcSizeLumaLookup = BuildDcSizeLookup(kDcSizeLumaCodes);
constexpr DcSizeLookup kDcSizeChromaLookup = BuildDcSizeLookup(kDcSizeChromaCodes);

// Every reversible code is either 0 1^a 0 1^b 0 x or 1 0^k 1 x (x one free
// bit), at most 15 bits long: a + b <= 11 and k <= 11. The look-up is indexed
// by (a, b, x) for the first form and by (k, x) after them for the second.
constexpr int kRvlcMaxOnes = 11;
constexpr int kRvlcSecondFormBase = 2 * (kRvlcMaxOnes + 1) * (kRvlcMaxOnes + 1);
constexpr int kRvlcLookupSize = kRvlcSecondFormBase + 2 * (kRvlcMaxOnes + 1);

using RvlcLookup = std::array<VlcEntry, kRvlcLookupSize>;

constexpr int CountRun(uint32_t code, int length, int from, uint32_t bit) {
    int n = 0;
    while (from + n < length && ((code >> (length - 1 - from - n)) & 1u) == bit) ++n;
    return n;
}

constexpr int RvlcIndex(uint32_t code, int length) {
    if ((code >> (length - 1)) & 1u) {
        const int k = CountRun(code, length, 1, 0);
        return kRvlcSecondFormBase + 2 * k + int(code & 1u);
    }
    const int a = CountRun(code, length, 1, 1);
    const int b = CountRun(code, length, a + 2, 1);
    return 2 * ((kRvlcMaxOnes + 1) * a + b) + int(code & 1u);
}

constexpr RvlcLookup BuildRvlcLookup(bool intra) {
    RvlcLookup table{};
    for (const RvlcCode& c : kRvlcCodes) {
        const TcoefEvent& e = intra ? c.intra : c.inter;
        table[RvlcIndex(c.code, c.length)] = {c.length, e.last, e.run, e.level};
    }
    table[RvlcIndex(kRvlcEscapeCode, kRvlcEscapeLength)] = {kRvlcEscapeLength, 0, 0, 0};
    return table;
}

// Each code, and the escape, has a slot of its own.
constexpr bool RvlcIndicesDistinct() {
    bool used[kRvlcLookupSize] = {};
    used[RvlcIndex(kRvlcEscapeCode, kRvlcEscapeLength)] = true;
    for (const RvlcCode& c : kRvlcCodes) {
        const int index = RvlcIndex(c.code, c.length);
        if (index >= kRvlcLookupSize || used[index]) return false;
        used[index] = true;
    }
    return true;
}
static_assert(RvlcIndicesDistinct(), "reversible codes must map to distinct look-up slots");

// The stores' Tabled paths rely on table levels of at most 31.
constexpr bool RvlcLevelsSmall() {
    for (const RvlcCode& c : kRvlcCodes) {
        if (c.intra.level > 31 || c.inter.level > 31) return false;
    }
    return true;
}
static_assert(RvlcLevelsSmall(), "reversible code levels must stay below 32");

constexpr RvlcLookup kIntraRvlcLookup = BuildRvlcLookup(true);
constexpr RvlcLookup kInterRvlcLookup = BuildRvlcLookup(false);

inline int LeadingZeros(uint32_t v) {  // v != 0
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_clz(v);
#else
    int n = 0;
    while (!(v & 0x80000000u)) {
        v <<= 1;
        ++n;
    }
    return n;
#endif
}

// An event of a code table (tabled: |level| <= 31, so that an inverse
// quantisation of the second method cannot saturate) carries its level as
// magnitude and sign (0 or -1, so that (m ^ sign) - sign is the level);
// an escaped one as the signed level.
struct Event {
    int last;
    int run;
    int level;  // escaped events: signed, never 0
    int magnitude;
    int sign;
    bool tabled;
};

inline int Signed(int magnitude, int sign) { return (magnitude ^ sign) - sign; }

// The MPEG-4 VLC of Table B-16 or B-17 with its three escape modes.
struct TcoefReader {
    const TcoefLookup& table;
    const uint8_t (&lmax)[2][41];
    const uint8_t (&rmax)[2][28];

    // DecodeEvents reads the codes of `table` itself.
    static constexpr bool kTcoefLookup = true;
    const TcoefLookup& Lookup() const { return table; }

    int Read(BitCache& c, Event& ev) const {
        c.Fill();
        // The longest code is 12 bits, so one 13-bit window holds its sign.
        const uint32_t w = c.Peek(kPeekBits + 1);
        const VlcEntry e = Unpack(table[w >> 1]);
        if (e.level != 0) {
            c.Skip(e.length + 1);
            ev = {e.last, e.run, 0, e.level, -int((w >> (kPeekBits - e.length)) & 1u), true};
            return kOk;
        }
        if (e.length == 0) return kStreamError;
        c.Skip(kTcoefEscapeLength);
        return ReadEscaped(c, ev);
    }

    // Inline, so that the bit window of DecodeEvents stays in registers.
    int ReadEscaped(BitCache& c, Event& ev) const {
        VlcEntry e{};
        if (c.Get(1) == 0) {  // mode 1: level offset by LMAX
            if (!ReadPlain(c, e)) return kStreamError;
            const int level = e.level + lmax[e.last][e.run];
            ev = {e.last, e.run, c.Get(1) ? -level : level, 0, 0, false};
            return kOk;
        }
        if (c.Get(1) == 0) {  // mode 2: run offset by RMAX + 1
            if (!ReadPlain(c, e)) return kStreamError;
            ev = {e.last, e.run + rmax[e.last][e.level] + 1, 0, e.level, -int(c.Get(1)), true};
            return kOk;
        }
        // mode 3: LAST, RUN(6), marker, LEVEL(12, two's complement), marker
        const uint32_t f = c.Get(21);
        if (!(f & (1u << 13)) || !(f & 1u)) return kStreamError;
        const int level = int((f >> 1) & 0xFFFu) - (int((f >> 12) & 1u) << 12);
        // -2048 is reserved, but ffmpeg's encoder writes it at small matrix
        // weights and quantisers; taking it as the level loses nothing.
        if (level == 0) return kStreamError;
        ev = {int(f >> 20), int((f >> 14) & 0x3Fu), level, 0, 0, false};
        return kOk;
    }

    // The code after an escape of mode 1 or 2, which may not be an escape.
    bool ReadPlain(BitCache& c, VlcEntry& e) const {
        e = Unpack(table[c.Peek(kPeekBits)]);
        if (e.length == 0 || e.level == 0) return false;
        c.Skip(e.length);
        return true;
    }
};

// Table B-23 with its fixed-length escape: ESCAPE (0000 1), LAST, RUN(6),
// marker, |LEVEL|(11), marker, ESCAPE (0000 s) whose last bit is the sign.
struct RvlcReader {
    const RvlcLookup& table;

    static constexpr bool kTcoefLookup = false;

    int Read(BitCache& c, Event& ev) const {
        c.Fill();
        const uint32_t w = c.Peek(16) << 16;
        const uint32_t rest = w << 1;
        int index;
        if (w & 0x80000000u) {
            const int k = LeadingZeros(rest | 0x8000u);
            if (k > kRvlcMaxOnes) return kStreamError;
            index = kRvlcSecondFormBase + 2 * k + int((rest << (k + 1)) >> 31);
        } else {
            const int a = LeadingZeros(~rest);
            if (a > kRvlcMaxOnes) return kStreamError;
            const uint32_t tail = rest << (a + 1);
            const int b = LeadingZeros(~tail);
            if (a + b > kRvlcMaxOnes) return kStreamError;
            index = 2 * ((kRvlcMaxOnes + 1) * a + b) + int((tail << (b + 1)) >> 31);
        }
        const VlcEntry e = table[index];
        if (e.length == 0) return kStreamError;
        if (e.level != 0) {
            c.Skip(e.length + 1);
            ev = {e.last, e.run, 0, e.level, -int((w >> (31 - e.length)) & 1u), true};
            return kOk;
        }
        c.Skip(e.length);
        const uint32_t f = c.Get(20);  // 1, LAST, RUN(6), marker, |LEVEL|(11)
        const uint32_t g = c.Get(6);   // marker, 0000, sign
        if (!(f & (1u << 19)) || !(f & (1u << 11)) || (g >> 1) != 0x10u) return kStreamError;
        const int magnitude = int(f & 0x7FFu);
        if (magnitude == 0) return kStreamError;
        ev = {int((f >> 18) & 1u), int((f >> 12) & 0x3Fu), (g & 1u) ? -magnitude : magnitude, 0, 0, false};
        return kOk;
    }
};

// H.263 TCOEF: the codes of Table B-17, escape followed by LAST, RUN(6) and
// LEVEL(8, two's complement; 0 and -128 are forbidden).
struct ShortHeaderReader {
    static constexpr bool kTcoefLookup = true;
    const TcoefLookup& Lookup() const { return kInterTcoefLookup; }

    int Read(BitCache& c, Event& ev) const {
        c.Fill();
        const uint32_t w = c.Peek(kPeekBits + 1);
        const VlcEntry e = Unpack(kInterTcoefLookup[w >> 1]);
        if (e.length == 0) return kStreamError;
        if (e.level != 0) {
            c.Skip(e.length + 1);
            ev = {e.last, e.run, 0, e.level, -int((w >> (kPeekBits - e.length)) & 1u), true};
            return kOk;
        }
        c.Skip(e.length);
        const uint32_t f = c.Get(15);
        const int level = int(f & 0xFFu) - (int((f >> 7) & 1u) << 8);
        if (level == 0 || level == -128) return kStreamError;
        ev = {int(f >> 14), int((f >> 8) & 0x3Fu), level, 0, 0, false};
        return kOk;
    }
};

// Clears coefficients From..63. A copy from a zero block becomes a few
// vector stores, where a memset of this size becomes a slow string store.
alignas(16) constexpr int16_t kZeroBlock[64] = {};
template <int From>
inline void ClearCoefficients(int16_t coeffs[64]) {
    std::memcpy(coeffs + From, kZeroBlock, sizeof(int16_t) * (64 - From));
}

inline int Saturate(int v) { return v < -2048 ? -2048 : (v > 2047 ? 2047 : v); }
inline int Magnitude(int v) { return v < 0 ? -v : v; }

// The standard's second inverse quantisation method: |F| = 2 * q * |QF| + q,
// less 1 for an even q.
struct H263Dequantiser {
    int qmul;
    int qadd;
    explicit H263Dequantiser(int quant) : qmul(2 * quant), qadd((quant - 1) | 1) {}
    int operator()(int level) const {
        const int f = qmul * Magnitude(level) + qadd;
        return Saturate(level < 0 ? -f : f);
    }
};

// Each store takes any level, and the levels of code tables (|level| <=
// 31) by Tabled, where it can skip the saturation.
struct StoreLevel {
    int16_t* coeffs;
    void operator()(int raster, int level) const { coeffs[raster] = static_cast<int16_t>(level); }
    void Tabled(int raster, int magnitude, int sign) const {
        coeffs[raster] = static_cast<int16_t>(Signed(magnitude, sign));
    }
};

struct StoreH263 {
    int16_t* coeffs;
    H263Dequantiser dequantise;
    void operator()(int raster, int level) const { coeffs[raster] = static_cast<int16_t>(dequantise(level)); }
    // 62 * 31 + 31 < 2048.
    void Tabled(int raster, int magnitude, int sign) const {
        coeffs[raster] = static_cast<int16_t>(Signed(dequantise.qmul * magnitude + dequantise.qadd, sign));
    }
};

// The first method, non-intra: F = ((2 * QF + sign(QF)) * W * q) / 16
// truncated toward zero; the parity of the sum feeds mismatch control.
struct StoreMpegInter {
    int16_t* coeffs;
    const uint8_t* matrix;
    int quant;
    int parity;
    void operator()(int raster, int level) {
        const int f = ((2 * Magnitude(level) + 1) * matrix[raster] * quant) >> 4;
        const int v = Saturate(level < 0 ? -f : f);
        coeffs[raster] = static_cast<int16_t>(v);
        parity ^= v & 1;
    }
    void Tabled(int raster, int magnitude, int sign) { (*this)(raster, Signed(magnitude, sign)); }
};

enum class TableStep { kNext, kLast, kError, kNotTabled };

// One event of a TCOEF table code (the sign bit after the code), with at
// least 13 bits in the window; kNotTabled, nothing read, for an escape or
// an invalid code.
template <typename Store>
inline TableStep TableEvent(BitCache& c, const TcoefLookup& table, int& position, const uint8_t* scan, Store& store,
                            int* lastIndex) {
    const uint32_t packed = table[c.Peek(kPeekBits)];
    const int magnitude = static_cast<int>(packed >> 11);
    if (magnitude == 0) return TableStep::kNotTabled;
    c.Skip(static_cast<int>(packed & 15u));
    const int sign = c.SignBit();
    c.Skip(1);
    position += static_cast<int>((packed >> 5) & 63u);
    if (position > 63) return TableStep::kError;
    store.Tabled(scan[position], magnitude, sign);
    if (packed & 16u) {
        *lastIndex = position;
        return TableStep::kLast;
    }
    ++position;
    return TableStep::kNext;
}

// Decodes events from scan position `position` until one carries LAST. The
// cursor is copied in and out so that it lives in registers meanwhile.
template <typename Reader, typename Store>
int DecodeEvents(BitCache& cursor, const Reader& reader, int position, const uint8_t* scan, Store& store,
                 int* lastIndex) {
    BitCache c = cursor;
    int status = kOk;
    for (;;) {
        if constexpr (Reader::kTcoefLookup) {
            // The codes of the table, nearly every event, straight from the
            // packed entry. A fill leaves at least 32 bits and a code with
            // its sign takes at most 13, so two codes follow one fill.
            c.Fill();
            TableStep step = TableEvent(c, reader.Lookup(), position, scan, store, lastIndex);
            if (step == TableStep::kNext) step = TableEvent(c, reader.Lookup(), position, scan, store, lastIndex);
            if (step == TableStep::kNext) continue;
            if (step == TableStep::kLast) break;
            if (step == TableStep::kError) {
                status = kStreamError;
                break;
            }
        }
        Event ev;
        status = reader.Read(c, ev);
        if (status != kOk) break;
        position += ev.run;
        if (position > 63) {
            status = kStreamError;
            break;
        }
        if (ev.tabled)
            store.Tabled(scan[position], ev.magnitude, ev.sign);
        else
            store(scan[position], ev.level);
        if (ev.last) {
            *lastIndex = position;
            break;
        }
        ++position;
    }
    cursor = c;
    return status;
}

bool ValidReader(const Bitstream& bs) { return bs.start != nullptr && bs.cursor != nullptr; }

bool ValidQuant(int quant) { return quant >= 1 && quant <= 31; }

// dc_scaler of the standard by quantiser range, luminance or chrominance.
int DcScaler(int quant, int chroma) {
    if (quant <= 4) return 8;
    if (chroma) return quant <= 24 ? (quant + 13) / 2 : quant - 6;
    if (quant <= 8) return 2 * quant;
    return quant <= 24 ? quant + 8 : 2 * quant - 16;
}

}  // namespace

CoefficientsTable MakeCoefficientsTable(int level) {
    CoefficientsTable t{&DequantiseIntraAcPortable};
#if defined(M4VDEC_KIT_X86)
    if (level >= kCpuSse2) t.dequantiseIntraAc = &DequantiseIntraAcSse2;
#else
    (void)level;
#endif
    return t;
}

void DequantiseIntraAcPortable(int16_t coeffs[64], int quant) {
    // Without a branch per coefficient, so that the loop vectorises.
    const H263Dequantiser dequantise(quant);
    for (int i = 1; i < 64; ++i) {
        const int level = coeffs[i];
        const int v = dequantise(level);
        coeffs[i] = static_cast<int16_t>(level != 0 ? v : 0);
    }
}

int DecodeIntraDc(Bitstream& bs, int16_t* dc, int chroma) {
    if (!ValidReader(bs) || dc == nullptr) return kNullPointer;
    if (bs.bitOffset < 0 || bs.bitOffset > 7) return kBadArgument;
    const DcSizeEntry e = (chroma ? kDcSizeChromaLookup : kDcSizeLumaLookup)[bs.Peek(kPeekBits)];
    if (e.length == 0) return kStreamError;
    bs.Skip(e.length);
    int value = 0;
    if (e.size > 0) {
        value = int(bs.Get(e.size));
        if (!(value >> (e.size - 1))) value -= (1 << e.size) - 1;
        if (e.size > 8 && bs.Get(1) == 0) return kStreamError;
    }
    *dc = static_cast<int16_t>(value);
    return kOk;
}

int DecodeIntraCoeffs(Bitstream& bs, int16_t coeffs[64],
                      int* lastIndex, int rvlc, int dcSeparate, int scan) {
    if (!ValidReader(bs) || coeffs == nullptr || lastIndex == nullptr) return kNullPointer;
    if (bs.bitOffset < 0 || bs.bitOffset > 7 || scan < 0 || scan > 2) return kBadArgument;
    *lastIndex = -1;
    const int first = dcSeparate ? 1 : 0;
    if (first)
        ClearCoefficients<1>(coeffs);
    else
        ClearCoefficients<0>(coeffs);
    BitCache c(bs);
    StoreLevel store{coeffs};
    int status;
    if (rvlc) {
        status = DecodeEvents(c, RvlcReader{kIntraRvlcLookup}, first, kScanTables[scan], store, lastIndex);
    } else {
        status = DecodeEvents(c, TcoefReader{kIntraTcoefLookup, kIntraLmax, kIntraRmax}, first, kScanTables[scan],
                              store, lastIndex);
    }
    c.Store(bs);
    return status;
}

int DequantiseIntraBlock(int16_t coeffs[64], int lastIndex, const QuantSpec* intraSpec, int quant, int chroma,
                         int mismatchControl) {
    if (coeffs == nullptr || intraSpec == nullptr) return kNullPointer;
    if (!ValidQuant(quant) || lastIndex < 0 || lastIndex > 63) return kBadArgument;
    const QuantSpec& spec = *intraSpec;
    coeffs[0] = static_cast<int16_t>(Saturate(coeffs[0] * DcScaler(quant, chroma)));
    if (!spec.mpegMethod) {
        CoefficientsFunctions().dequantiseIntraAc(coeffs, quant);
        return kOk;
    }
    // The first method, intra: F = (2 * QF * W * q) / 16 truncated
    // toward zero, then mismatch control over all 64 values.
    int parity = coeffs[0] & 1;
    for (int i = 1; i < 64; ++i) {
        const int level = coeffs[i];
        if (!level) continue;
        const int f = (Magnitude(level) * spec.matrix[i] * quant) >> 3;
        const int v = Saturate(level < 0 ? -f : f);
        coeffs[i] = static_cast<int16_t>(v);
        parity ^= v & 1;
    }
    if (!parity && mismatchControl) coeffs[63] ^= 1;
    return kOk;
}

int DecodeInterBlock(Bitstream& bs, int16_t coeffs[64], int* lastIndex, int rvlc, int scan, const QuantSpec* interSpec,
                     int quant) {
    if (!ValidReader(bs) || coeffs == nullptr || lastIndex == nullptr || interSpec == nullptr) {
        return kNullPointer;
    }
    if (bs.bitOffset < 0 || bs.bitOffset > 7 || !ValidQuant(quant)) return kBadArgument;
    *lastIndex = -1;
    ClearCoefficients<0>(coeffs);
    const QuantSpec& spec = *interSpec;
    const uint8_t* order = kScanTables[scan == 1 ? 1 : 0];
    BitCache c(bs);
    const TcoefReader vlc{kInterTcoefLookup, kInterLmax, kInterRmax};
    const RvlcReader reversible{kInterRvlcLookup};
    int status;
    if (spec.mpegMethod) {
        StoreMpegInter store{coeffs, spec.matrix, quant, 0};
        status = rvlc ? DecodeEvents(c, reversible, 0, order, store, lastIndex)
                      : DecodeEvents(c, vlc, 0, order, store, lastIndex);
        if (status == kOk && !store.parity) coeffs[63] ^= 1;
    } else {
        StoreH263 store{coeffs, H263Dequantiser(quant)};
        status = rvlc ? DecodeEvents(c, reversible, 0, order, store, lastIndex)
                      : DecodeEvents(c, vlc, 0, order, store, lastIndex);
    }
    c.Store(bs);
    return status;
}

int DecodeShortHeaderIntraBlock(Bitstream& bs, int16_t coeffs[64],
                                int* lastIndex, int coded, int quant) {
    if (!ValidReader(bs) || coeffs == nullptr || lastIndex == nullptr) return kNullPointer;
    *lastIndex = -1;
    if (bs.bitOffset < 0 || bs.bitOffset > 7 || !ValidQuant(quant)) return kBadArgument;
    BitCache c(bs);
    // H.263 INTRADC: 0000 0000 and 1000 0000 are not used,
    // 1111 1111 stands for 128.
    const int intraDc = int(c.Get(8));
    if (intraDc == 0 || intraDc == 128) {
        c.Store(bs);
        return kStreamError;
    }
    coeffs[0] = static_cast<int16_t>(intraDc == 255 ? 1024 : intraDc * 8);
    if (!coded) {
        *lastIndex = 0;
        c.Store(bs);
        return kOk;
    }
    ClearCoefficients<1>(coeffs);
    StoreH263 store{coeffs, H263Dequantiser(quant)};
    const int status = DecodeEvents(c, ShortHeaderReader{}, 1, kScanTables[0], store, lastIndex);
    c.Store(bs);
    return status;
}

int DecodeShortHeaderInterBlock(Bitstream& bs, int16_t coeffs[64],
                                int* lastIndex, int quant) {
    if (!ValidReader(bs) || coeffs == nullptr || lastIndex == nullptr) return kNullPointer;
    *lastIndex = -1;
    if (bs.bitOffset < 0 || bs.bitOffset > 7 || !ValidQuant(quant)) return kBadArgument;
    ClearCoefficients<0>(coeffs);
    BitCache c(bs);
    StoreH263 store{coeffs, H263Dequantiser(quant)};
    const int status = DecodeEvents(c, ShortHeaderReader{}, 0, kScanTables[0], store, lastIndex);
    c.Store(bs);
    return status;
}

}  // namespace m4v
