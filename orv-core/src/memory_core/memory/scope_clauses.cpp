// Building LIKE prefix patterns and the scope filter of vault queries.
#include "memory/scope_clauses.h"

#include <fmt/format.h>

#include "sqlite/like.h"
#include "util/text.h"

namespace orv::memory::render {

// The "%" is added after the escaping, so it alone stays a wildcard.
std::string escape_like(std::string_view prefix) { return sqlite::like_escaped(prefix) + "%"; }

}  // namespace orv::memory::render

namespace orv::memory::vaults {

std::vector<std::string> scope_prefix_clauses(std::span<const std::string> prefixes,
                                              std::vector<std::string>& params) {
  std::vector<std::string> clauses;
  clauses.reserve(prefixes.size());
  for (const std::string& prefix : prefixes) {
    // Pushed before the clause is written, so params.size() is already this prefix's 1-based
    // place: with two parameters held beforehand, the first clause says ?3.
    params.push_back(render::escape_like(util::trim(prefix)));
    clauses.push_back(fmt::format("scope LIKE ?{} ESCAPE '\\'", params.size()));
  }
  return clauses;
}

}  // namespace orv::memory::vaults
