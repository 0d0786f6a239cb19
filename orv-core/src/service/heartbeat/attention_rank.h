// Where a section of the heartbeat's attention report stands: sections that
// need the person come first, then current work, then the rest. Pure.
#pragma once

#include <string_view>

namespace orv::heartbeat {

// 0 when the section's first line is exactly "### Needs your attention", 1
// for "### What you're working on", 2 for anything else (an empty section
// included). Sort with a stable sort so that equal ranks keep their order.
int attention_rank(std::string_view section);

}  // namespace orv::heartbeat
