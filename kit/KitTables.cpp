#include "kit/KitTables.h"

#include "kit/CoefficientsTable.h"
#include "kit/ColourTable.h"
#include "kit/CpuFeatures.h"
#include "kit/InverseDctTable.h"
#include "kit/MotionCopyTable.h"
#include "kit/PostFilterTable.h"
#include "kit/WarpTable.h"

namespace m4v {
namespace {

struct KitTables {
    MotionCopyTable motionCopy;
    InverseDctTable inverseDct;
    CoefficientsTable coefficients;
    WarpTable warp;
    PostFilterTable postFilter;
    ColourTable colour;
};

KitTables MakeKitTables(int level) {
    return KitTables{MakeMotionCopyTable(level),   MakeInverseDctTable(level), MakeCoefficientsTable(level),
                     MakeWarpTable(level),         MakePostFilterTable(level), MakeColourTable(level)};
}

// Filled on the first call, never while the library loads.
KitTables& Tables() {
    static KitTables tables = MakeKitTables(KitCpuLevel());
    return tables;
}

}  // namespace

void RefillKitTables() { Tables() = MakeKitTables(KitCpuLevel()); }

const MotionCopyTable& MotionCopyFunctions() { return Tables().motionCopy; }
const InverseDctTable& InverseDctFunctions() { return Tables().inverseDct; }
const CoefficientsTable& CoefficientsFunctions() { return Tables().coefficients; }
const WarpTable& WarpFunctions() { return Tables().warp; }
const PostFilterTable& PostFilterFunctions() { return Tables().postFilter; }
const ColourTable& ColourFunctions() { return Tables().colour; }

}  // namespace m4v
