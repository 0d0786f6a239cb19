// The memory hygiene report: how many live personal facts of memory.db do
// not stand alone for a stranger (they still carry a section heading, a
// routing token, an extractor tag or talk about a conversation), rule by
// rule, by scope family and by era. Only reads; every query holds the
// Database's lock for its one statement, none across queries.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mem_hygiene/report_rows.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::mem_hygiene {

// The population: live IDENTITY, PREF and USER facts. Spliced verbatim into
// every query.
inline constexpr std::string_view PERSONAL_LIVE =
    "chunk_tag IN ('IDENTITY','PREF','USER') AND archived = 0 AND invalid_at IS NULL";

// One rule: its printed name, the why shown with its examples, and an SQL
// condition over memory_chunks.text (LIKE patterns, so ASCII case is
// ignored).
struct HygieneRule {
  std::string_view name;
  std::string_view why;
  std::string_view condition;
};

// The four rules, in the order of every output.
extern const std::array<HygieneRule, 4> HYGIENE_RULES;

// An era of created_at: its label and its condition (compared as text).
struct HygieneEra {
  std::string_view label;
  std::string_view condition;
};

extern const std::array<HygieneEra, 2> HYGIENE_ERAS;

// A family's personal facts and, of those, the ones not standing alone.
using ScopeFamilyCount = ScopeCounts;

struct Switches {
  bool json = false;
  bool examples = false;
  bool by_scope = false;
};

// The family of a scope: trimmed; absent or blank is "(none)"; otherwise
// the first two ":"-separated pieces joined by ":" (capture:ide:cursor is
// capture:ide, web stays web).
std::string scope_family(std::optional<std::string_view> scope);

// The rules' conditions, each in parentheses, joined by " OR " in rule
// order: a fact matching it fails at least one rule.
std::string union_condition();

// The counting queries. Each holds the lock for its one statement and
// returns the SQL error as it is.
Result<std::int64_t> count_personal(db::Database& memory_db);
Result<std::int64_t> count_rule(db::Database& memory_db, const HygieneRule& rule);
Result<std::int64_t> count_flagged(db::Database& memory_db);
Result<std::int64_t> count_era(db::Database& memory_db, const HygieneEra& era);
Result<std::int64_t> count_flagged_era(db::Database& memory_db, const HygieneEra& era);

// One row per stored scope: the scope (nothing for NULL), its personal
// facts and how many of them are flagged. Rows that cannot be read are
// skipped, and a failing step ends the list early without an error; only a
// failure to prepare is an error.
struct ScopeRow {
  std::optional<std::string> scope;
  std::int64_t total = 0;
  std::int64_t flagged = 0;
};
Result<std::vector<ScopeRow>> flagged_by_scope(db::Database& memory_db);

// Up to two excerpts (first 96 characters, line feeds as spaces) of facts
// matching the rule, in the table's natural order; rows read as
// flagged_by_scope reads them.
Result<std::vector<std::string>> rule_examples(db::Database& memory_db, const HygieneRule& rule);

// The rows summed per scope family, ordered like counted rows (see
// order_rows) by total.
std::vector<ScopeFamilyCount> fold_scope_families(std::span<const ScopeRow> rows);

// The order of the report's counted rows: stable, largest count first,
// equal counts by label in ascending byte order.
void order_rows(std::span<RuleCount> rows);

// The report on `out`: opens memory.db at `memory_db_path` (read-write, as
// the program opens it), counts and prints the text or JSON form. The first
// error met ends it; lines printed before stay printed.
Status run(const std::filesystem::path& memory_db_path, const Switches& switches,
           std::ostream& out);

}  // namespace orv::mem_hygiene
