#include "llm/provider_limit.h"

#include <array>
#include <string>

#include "util/text.h"

namespace orv::llm {

bool is_provider_limited(std::string_view error_text) {
  static constexpr std::array<std::string_view, 9> kWords{
      "session limit", "usage limit",     "rate limit",  "rate_limit",     "too many requests",
      "429",           "overloaded",      "capacity",    "try again later"};
  const std::string lower = util::to_lower(error_text);
  for (std::string_view word : kWords)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace orv::llm
