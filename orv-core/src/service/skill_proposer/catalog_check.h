// Checks a skill against what is installed: which of its required tools the
// MCP catalogue cannot serve, and whether an active skill already covers a
// proposed one. Neither fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

// One message per required tool entry ("server/tool", "server.tool" or a
// server alone) the catalogue cannot serve, in entry order; entries are
// trimmed of white space and then of quotes at both ends, and checked once.
// Empty when every entry is usable.
std::vector<std::string> missing_catalog_tools(db::Database& db,
                                               std::span<const std::string> entries);

// The active skill whose stored embedding is nearest to "{name}. {description}"
// when that cosine is at least 0.72 (the first best on ties); nothing below
// it, without embeddings, or on any model or database failure.
std::optional<std::string> find_covering_skill(db::Database& db, std::string_view name,
                                               std::string_view description);

}  // namespace orv::skill_proposer
