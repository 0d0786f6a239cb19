// The three search switches, each with its own exact spellings.
#include "memory/search_switches.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "memory/fts_leg.h"
#include "util/env.h"

namespace orv::memory::search {

namespace {

// Holds when the whole value equals a listed word, case included. No value matches no word, so
// each caller's use of the result sets its default.
bool one_of(std::string_view name, std::initializer_list<std::string_view> words) {
  const auto value = env::get(name);
  return value && std::ranges::find(words, std::string_view(*value)) != words.end();
}

}  // namespace

bool scope_hard_filter_enabled() {
  return one_of("ORV_MEMORY_SCOPE_HARD_FILTER", {"1", "true", "TRUE", "yes", "YES"});
}

bool project_hard_filter_enabled() {
  // Negated, so a missing value or unlisted text such as "off" leaves the filter on.
  return !one_of("ORV_MEMORY_PROJECT_HARD_FILTER", {"0", "no", "NO", "false", "FALSE"});
}

bool parallel_fts_enabled() { return switch_on("ORV_MEMORY_PARALLEL_FTS"); }

}  // namespace orv::memory::search
