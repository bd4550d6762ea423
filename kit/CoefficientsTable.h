// The table behind kit/Coefficients.h: the intra inverse quantisation of
// the second method, filled from the processor's level
// (kit/CpuFeatures.h). The portable function declared here is the
// reference; the variants of kit/x86/ give the same results bit for bit.
#pragma once
#include <cstdint>

#include "kit/KitTables.h"

namespace m4v {

// In place on coefficients 1..63 (0 is left alone): |F| = 2 q |QF| + q, less
// 1 for an even q, with the sign of QF, saturated to -2048..2047; zeros stay
// zero. quant is 1..31.
void DequantiseIntraAcPortable(int16_t coeffs[64], int quant);

using DequantiseIntraAcFunction = void (*)(int16_t coeffs[64], int quant);

struct CoefficientsTable {
    DequantiseIntraAcFunction dequantiseIntraAc;
};

// The table for a level of kit/CpuFeatures.h.
CoefficientsTable MakeCoefficientsTable(int level);
namespace kit_tables {
extern CoefficientsTable coefficients;
}
// The table of KitCpuLevel(), filled on first use.
inline const CoefficientsTable& CoefficientsFunctions() {
    EnsureKitTables();
    return kit_tables::coefficients;
}

}  // namespace m4v
