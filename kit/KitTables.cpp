#include "kit/KitTables.h"

#include "kit/CoefficientsTable.h"
#include "kit/ColourTable.h"
#include "kit/CpuFeatures.h"
#include "kit/InverseDctTable.h"
#include "kit/MotionCopyTable.h"
#include "kit/PostFilterTable.h"
#include "kit/WarpTable.h"

namespace m4v {
namespace kit_tables {

std::atomic<bool> filled{false};
MotionCopyTable motionCopy{};
InverseDctTable inverseDct{};
CoefficientsTable coefficients{};
WarpTable warp{};
PostFilterTable postFilter{};
ColourTable colour{};

namespace {

void Store(int level) {
    motionCopy = MakeMotionCopyTable(level);
    inverseDct = MakeInverseDctTable(level);
    coefficients = MakeCoefficientsTable(level);
    warp = MakeWarpTable(level);
    postFilter = MakePostFilterTable(level);
    colour = MakeColourTable(level);
}

}  // namespace

void Fill() {
    // A function-local static: threads that meet here first wait for one
    // fill (the 32-bit MinGW runtime has no std::call_once).
    static const bool stored = [] {
        Store(KitCpuLevel());
        return true;
    }();
    filled.store(stored, std::memory_order_release);
}

}  // namespace kit_tables

void RefillKitTables() {
    kit_tables::Fill();
    kit_tables::Store(KitCpuLevel());
}

}  // namespace m4v
