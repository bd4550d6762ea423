// The table behind kit/ColourConvert.h: YUV 4:2:0 to packed BGR, filled
// from the processor's level (kit/CpuFeatures.h). Portable code only so
// far: conversion runs on output pictures, not in decoding.
#pragma once
#include <cstdint>

#include "kit/KitTables.h"

namespace m4v {

// Pairs of rows and columns (width and height even, at least 2); source
// steps may be negative (bottom-up output).
using ColourFunction = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStep, int cbStep,
                                int crStep, uint8_t* dst, int dstStep, int width, int height);

struct ColourTable {
    ColourFunction toBgr24;
    ColourFunction toBgr32;  // the fourth byte zero
};

// The table for a level of kit/CpuFeatures.h.
ColourTable MakeColourTable(int level);
namespace kit_tables {
extern ColourTable colour;
}
// The table of KitCpuLevel(), filled on first use.
inline const ColourTable& ColourFunctions() {
    EnsureKitTables();
    return kit_tables::colour;
}

void ToBgr24Portable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStep, int cbStep, int crStep,
                     uint8_t* dst, int dstStep, int width, int height);
void ToBgr32Portable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStep, int cbStep, int crStep,
                     uint8_t* dst, int dstStep, int width, int height);

}  // namespace m4v
