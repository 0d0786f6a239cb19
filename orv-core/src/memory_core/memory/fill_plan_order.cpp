// Sorting fill-plan records by their count.
#include "memory/fill_plan_order.h"

#include "util/text.h"

namespace orv::memory::fill_plan {

std::int64_t count_key(std::string_view sort_text) {
  const auto first = sort_text.find(':');
  if (first == std::string_view::npos) return 0;
  const std::string_view rest = sort_text.substr(first + 1);
  // Without a second ":" find gives npos and substr keeps the whole rest: "a:5" yields "5", while
  // "u:2:7" yields "2".
  return util::parse_i64(rest.substr(0, rest.find(':'))).value_or(0);
}

bool count_order(std::string_view a, std::string_view b) { return count_key(a) > count_key(b); }

}  // namespace orv::memory::fill_plan
