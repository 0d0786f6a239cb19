// What the janitorial passes (the model swap, the self-test, dedup and the
// other heavy memory passes) share: the process-wide flag that lets one of
// them run at a time, and the last-run stamps they keep in a database's
// metadata table.
#pragma once

#include <atomic>

#include "db/metadata.h"

namespace orv::memory::janitorial {

// Held by the one heavy memory pass that runs; a pass takes it with one
// compare-and-swap from false to true, clears it on every way out, and a
// taker that finds it set skips its work, never waits.
inline std::atomic<bool> JANITORIAL_BUSY{false};

// The stamps: the stored text or nothing on any failure; the write drops
// every failure.
using db::get_metadata;
using db::set_metadata;

}  // namespace orv::memory::janitorial
