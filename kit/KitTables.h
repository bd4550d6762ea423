// The kit's operation tables, one per family (kit/*Table.h), held in one
// place and filled together for KitCpuLevel() on the first use of any.
#pragma once

namespace m4v {

// Fills every table again for the current KitCpuLevel().
void RefillKitTables();

}  // namespace m4v
