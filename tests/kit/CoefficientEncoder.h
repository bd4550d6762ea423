// Test-side encoders of coefficient events, written straight from the
// standard's escape rules over the code tables, and a reference
// (slow) inverse quantiser. Tests decode what these write.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kit/CoefficientTables.h"
#include "support/BitWriter.h"
#include "support/StreamWriter.h"

namespace m4v {
namespace test {
namespace coefficients {

struct CoefficientEvent {
    int last;
    int run;
    int level;
};

enum class EscapeMode { kNone, kLevel, kRun, kFixed };

inline const TcoefCode* FindTcoef(bool intra, int last, int run, int level) {
    const TcoefCode* table = intra ? kIntraTcoefCodes : kInterTcoefCodes;
    for (int i = 0; i < kTcoefCodeCount; ++i) {
        if (table[i].last == last && table[i].run == run && table[i].level == level) return &table[i];
    }
    return nullptr;
}

// Writes one event with the given escape mode; false when the event cannot
// be coded that way.
inline bool PutTcoef(BitWriter& w, bool intra, const CoefficientEvent& e, EscapeMode mode) {
    const int magnitude = std::abs(e.level);
    const int sign = e.level < 0;
    const uint8_t(*lmax)[41] = intra ? kIntraLmax : kInterLmax;
    const uint8_t(*rmax)[28] = intra ? kIntraRmax : kInterRmax;
    const TcoefCode* code = nullptr;
    switch (mode) {
        case EscapeMode::kNone:
            code = FindTcoef(intra, e.last, e.run, magnitude);
            break;
        case EscapeMode::kLevel:
            if (e.run <= 40 && magnitude > lmax[e.last][e.run]) {
                code = FindTcoef(intra, e.last, e.run, magnitude - lmax[e.last][e.run]);
            }
            break;
        case EscapeMode::kRun:
            if (magnitude < 28 && e.run - rmax[e.last][magnitude] - 1 >= 0) {
                code = FindTcoef(intra, e.last, e.run - rmax[e.last][magnitude] - 1, magnitude);
            }
            break;
        case EscapeMode::kFixed:
            WriteTcoefEscape3(w, e.last, e.run, e.level);
            return true;
    }
    if (code == nullptr) return false;
    if (mode == EscapeMode::kLevel) w.Put(0b0000'0110, 8);
    if (mode == EscapeMode::kRun) w.Put(0b0000'0111'0, 9);
    w.Put(code->code, code->length);
    w.PutBit(sign);
    return true;
}

// The first mode that can code the event, as an encoder would choose.
inline void PutTcoefAnyMode(BitWriter& w, bool intra, const CoefficientEvent& e) {
    for (EscapeMode mode : {EscapeMode::kNone, EscapeMode::kLevel, EscapeMode::kRun, EscapeMode::kFixed}) {
        if (PutTcoef(w, intra, e, mode)) return;
    }
}

// Table B-23 code, or the reversible escape when the event has none.
inline void PutRvlc(BitWriter& w, bool intra, const CoefficientEvent& e) {
    const int magnitude = std::abs(e.level);
    for (const RvlcCode& c : kRvlcCodes) {
        const TcoefEvent& x = intra ? c.intra : c.inter;
        if (x.last == e.last && x.run == e.run && x.level == magnitude) {
            w.Put(c.code, c.length);
            w.PutBit(e.level < 0);
            return;
        }
    }
    w.Put(0b0000'1, 5);
    w.PutBit(e.last);
    w.Put(e.run, 6);
    w.PutBit(1);
    w.Put(magnitude, 11);
    w.PutBit(1);
    w.Put(0b0000, 4);
    w.PutBit(e.level < 0);
}

// H.263 TCOEF: the inter table, else the 8-bit-level escape.
inline void PutShortHeaderTcoef(BitWriter& w, const CoefficientEvent& e) {
    const TcoefCode* code = FindTcoef(false, e.last, e.run, std::abs(e.level));
    if (code == nullptr) {
        WriteShortHeaderTcoefEscape(w, e.last, e.run, e.level);
        return;
    }
    w.Put(code->code, code->length);
    w.PutBit(e.level < 0);
}

// A heap copy of exactly the written bytes, so that any read past the end is
// a read past the allocation.
struct ExactBuffer {
    std::unique_ptr<uint8_t[]> data;
    size_t size;
    explicit ExactBuffer(const std::vector<uint8_t>& bytes) : data(new uint8_t[bytes.size() ? bytes.size() : 1]),
                                                              size(bytes.size()) {
        if (size) std::memcpy(data.get(), bytes.data(), size);
    }
    const uint8_t* begin() const { return data.get(); }
    const uint8_t* end() const { return data.get() + size; }
};

inline int Saturate2048(int v) { return v < -2048 ? -2048 : (v > 2047 ? 2047 : v); }
inline int Sign(int v) { return (v > 0) - (v < 0); }

// Second inverse quantisation method: |F| = (2|QF| + 1) q, less 1 for an even q.
inline int ReferenceH263(int level, int quant) {
    if (level == 0) return 0;
    int magnitude = (2 * std::abs(level) + 1) * quant;
    if (quant % 2 == 0) magnitude -= 1;
    return Saturate2048(Sign(level) * magnitude);
}

// First inverse quantisation method: F = ((2 QF + k) W q) / 16, k = 0 intra, sign(QF)
// non-intra; C++ division truncates toward zero as the standard's "/".
inline int ReferenceMpeg(int level, int weight, int quant, bool intra) {
    const int k = intra ? 0 : Sign(level);
    return Saturate2048(((2 * level + k) * weight * quant) / 16);
}

// Mismatch control in the standard's words.
inline void ReferenceMismatch(int f[64]) {
    int sum = 0;
    for (int i = 0; i < 64; ++i) sum += f[i];
    if (sum % 2 == 0) f[63] += (f[63] % 2 != 0) ? -1 : 1;
}

}  // namespace coefficients
}  // namespace test
}  // namespace m4v
