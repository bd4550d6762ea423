// Reversible VLC events read backward (ISO/IEC 14496-2 Table B-23): each
// code reads the same from either end, and an escaped event starts and ends
// with an ESCAPE.
#include "texture/ReversibleBackward.h"

#include "kit/CoefficientTables.h"

namespace m4v {

namespace {

constexpr int kEscapedEventLength = 30;  // ESCAPE, 1, LAST, RUN(6), marker, LEVEL(11), marker, ESCAPE with sign

struct Bits {
    const uint8_t* data;
    int64_t begin;

    int At(int64_t pos) const { return (data[pos >> 3] >> (7 - (pos & 7))) & 1; }
    uint32_t Get(int64_t pos, int n) const {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) v = (v << 1) | static_cast<uint32_t>(At(pos + k));
        return v;
    }
};

struct BackEvent {
    int64_t start;
    int last;
    int run;
};

// The event that ends at bit `end`; false when none does.
bool ReadEventBefore(const Bits& b, int64_t end, bool intra, BackEvent* out) {
    // An escaped event: 0000 1 LAST RUN(6) 1 LEVEL(11) 1 0000 s.
    const int64_t e = end - kEscapedEventLength;
    if (e >= b.begin && b.Get(end - 5, 4) == 0 && b.Get(e, 5) == 1 && b.At(e + 12) == 1 && b.At(end - 6) == 1 &&
        b.Get(e + 13, 11) != 0) {
        *out = BackEvent{e, b.At(e + 5), static_cast<int>(b.Get(e + 6, 6))};
        return true;
    }
    for (const RvlcCode& c : kRvlcCodes) {
        const int64_t start = end - 1 - c.length;  // the code, then its sign bit
        if (start < b.begin || b.Get(start, c.length) != c.code) continue;
        const TcoefEvent& t = intra ? c.intra : c.inter;
        *out = BackEvent{start, t.last, t.run};
        return true;
    }
    return false;
}

// One coded block ending at *end: moves *end to its first bit. The block's
// last event carries LAST; the event before its first one (if any) ends the
// previous block, so carries LAST too.
bool ReadBlockBefore(const Bits& b, int64_t* end, bool intra) {
    BackEvent ev;
    if (!ReadEventBefore(b, *end, intra, &ev) || !ev.last) return false;
    int coefficients = ev.run + 1;
    int64_t pos = ev.start;
    while (pos > b.begin) {
        BackEvent before;
        if (!ReadEventBefore(b, pos, intra, &before)) return false;
        if (before.last) break;
        coefficients += before.run + 1;
        pos = before.start;
        if (coefficients > 64) return false;
    }
    if (coefficients > 64) return false;
    *end = pos;
    return true;
}

}  // namespace

int ReadReversibleTextureBackward(const uint8_t* data, int64_t beginBit, int64_t endBit,
                                  const PartitionRecord* records, bool intraVop, int n, int64_t* starts) {
    const Bits b{data, beginBit};
    int64_t pos = endBit;
    for (int i = n - 1; i >= 0; --i) {
        const PartitionRecord& r = records[i];
        const int coded = !intraVop && r.notCoded ? 0 : r.cbp;
        const bool intra = intraVop || r.mbType >= 3;
        for (int block = 5; block >= 0; --block) {
            if (!(coded & (32 >> block))) continue;
            if (!ReadBlockBefore(b, &pos, intra)) return i + 1;
        }
        starts[i] = pos;
    }
    // The first macroblock's texture must begin where the partition does.
    return pos == beginBit ? 0 : 1;
}

int64_t StuffingStart(const uint8_t* data, int64_t beginBit, int64_t boundaryBit) {
    const Bits b{data, beginBit};
    int64_t pos = boundaryBit - 1;
    for (int ones = 0; ones < 7 && pos > beginBit && b.At(pos) == 1; ++ones) --pos;
    return pos >= beginBit && b.At(pos) == 0 ? pos : boundaryBit;
}

}  // namespace m4v
