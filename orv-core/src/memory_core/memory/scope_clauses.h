// Prefix patterns for SQL LIKE and the scope conditions of vault queries
// built from them. Texts travel only as bound parameters, never inside the
// SQL text. Pure; thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::memory::render {

// The LIKE pattern (with "\" as the escape, `LIKE ? ESCAPE '\'`) that
// matches every text starting with `prefix`: its "\", "%" and "_" escaped,
// then one "%".
std::string escape_like(std::string_view prefix);

}  // namespace orv::memory::render

namespace orv::memory::vaults {

// For each prefix, in order: trimmed of white space, turned into a prefix
// pattern (render::escape_like) and appended to `params`; the clause
// "scope LIKE ?N ESCAPE '\'" names it by its 1-based place N in `params`,
// so the numbering continues from what the list already holds. One clause
// per prefix; no prefixes give no clause and no parameter.
std::vector<std::string> scope_prefix_clauses(std::span<const std::string> prefixes,
                                              std::vector<std::string>& params);

}  // namespace orv::memory::vaults
