// The kit's operation tables, one per family (kit/*Table.h), filled
// together for KitCpuLevel() on the first use of any: constant-initialised
// storage until then, so that loading the library runs no code.
#pragma once
#include <atomic>

namespace m4v {

namespace kit_tables {
extern std::atomic<bool> filled;
// Fills every table once.
void Fill();
}  // namespace kit_tables

// One load and a branch once the tables are filled.
inline void EnsureKitTables() {
    if (!kit_tables::filled.load(std::memory_order_acquire)) kit_tables::Fill();
}

// Fills every table again for the current KitCpuLevel().
void RefillKitTables();

}  // namespace m4v
