// The sort key of a section of the heartbeat attention report, under the
// name the report builder calls. Pure and thread-safe.
#pragma once

#include <string_view>

namespace orv::heartbeat::attention {

// 0 for a section headed exactly "### Needs your attention", 1 for "### What
// you're working on", 2 otherwise; sort stably, smallest first.
int section_rank(std::string_view section);

}  // namespace orv::heartbeat::attention
