// The duplicate filter of new bullets; see known_bullets.h.
#include "memory_extraction/known_bullets.h"

#include <optional>
#include <string_view>

#include "mem_health/fact_match.h"
#include "memory/bullet_tags.h"
#include "util/text.h"

namespace orv::memory_extraction {
namespace {

// `memory` must arrive trimmed, with `memory_lower` and `memory_tag` derived from it; `line` is
// compared as it stands. Equal text settles the matter before tags are looked at.
bool states(std::string_view line, std::string_view memory, std::string_view memory_lower,
            std::optional<std::string_view> memory_tag) {
  if (util::to_lower(line) == memory_lower) return true;
  // Facts of different kinds are never the same fact, however alike.
  const auto line_tag = memory::bullet_category(line);
  // Both sides need a tag for this to rule a match out; if either has none, the comparison below
  // decides.
  if (memory_tag && line_tag && *memory_tag != *line_tag) return false;
  return mem_health::same_fact(memory, line, 0.45);
}

}  // namespace

// Trimming serves the comparison only: the bullet is pushed with its own blanks. Its lower-case
// form and tag are computed once, outside the loop over `existing`.
std::vector<std::string> drop_known_bullets(const std::vector<std::string>& bullets,
                                            const std::vector<std::string>& existing) {
  std::vector<std::string> kept;
  for (const std::string& bullet : bullets) {
    const std::string_view m = util::trim(bullet);
    const std::string lower = util::to_lower(m);
    const auto tag = memory::bullet_category(m);
    bool known = false;
    for (const std::string& line : existing) {
      if (states(line, m, lower, tag)) {
        known = true;
        break;
      }
    }
    if (!known) kept.push_back(bullet);
  }
  return kept;
}

}  // namespace orv::memory_extraction
