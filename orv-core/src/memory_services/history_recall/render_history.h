// The "### From your history" section of the injected prompt context.
// Thread-safe; the form without a today reads the clock and the person's
// zone.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "history_recall/history_line.h"
#include "user_time/zone.h"

namespace orv::history_recall {

// The header and one "- (label) [source] text" line per line; empty for no
// lines. Dated labels are the age and the local date of `created_at` taken
// as UTC; memory lines say which date they are true on.
std::string render_history(std::span<const HistoryLine> lines);
std::string render_history(std::span<const HistoryLine> lines, std::chrono::year_month_day today,
                           const user_time::UserZone& zone);

}  // namespace orv::history_recall
