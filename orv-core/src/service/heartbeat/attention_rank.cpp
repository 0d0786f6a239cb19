// Ranking report sections by their heading line.
#include "heartbeat/attention_rank.h"

namespace orv::heartbeat {

int attention_rank(std::string_view section) {
  std::string_view first = section.substr(0, section.find('\n'));
  // Only a "\r" that belongs to a "\r\n" line end is dropped.
  if (first.size() < section.size() && first.ends_with('\r')) first.remove_suffix(1);
  if (first == "### Needs your attention") return 0;
  if (first == "### What you're working on") return 1;
  return 2;
}

}  // namespace orv::heartbeat
