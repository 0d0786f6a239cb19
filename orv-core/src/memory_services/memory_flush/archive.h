// The archive of daily memory logs: logs dated more than 30 days before
// today (on the person's clock) move from <workspace>/memory to
// memory/archive/YYYY/MM/, where the memory index still finds them.
#pragma once

#include <cstddef>

#include "util/error.h"

namespace orv::memory_flush {

// Moves every qualifying log ("YYYY-MM-DD.md", dated strictly before today
// minus 30 days) into archive/<year>/<month>/ of the memory folder and
// returns how many moved; prints "Moved {n} daily memory file(s) to archive/
// (>30 days old); chunks remain searchable" when any did. An existing file at
// the destination is never replaced: that log stays where it is and the
// collision is reported on standard error. A missing memory folder moves
// nothing. The first failed folder creation or move ends the pass with its
// error (earlier moves stay).
Result<std::size_t> archive_daily_logs();

}  // namespace orv::memory_flush
