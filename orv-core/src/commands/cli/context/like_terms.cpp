// LIKE patterns of search terms.
#include "cli/context/like_terms.h"

#include "util/text.h"

namespace orv::cli::context {

std::vector<std::string> like_term_patterns(std::span<const std::string> terms) {
  std::vector<std::string> out;
  out.reserve(terms.size() * 2);
  for (const std::string& term : terms) {
    const std::string lowered = util::to_lower(term);
    out.push_back(lowered + "%");
    out.push_back("% " + lowered + "%");
  }
  return out;
}

}  // namespace orv::cli::context
