// Row readers of the fact-group passes. Each takes a prepared statement,
// steps it to the end and takes every row column by column into owned
// values; a row whose conversion fails (a NULL where text is needed, text
// that is not UTF-8) is skipped and reading goes on. Only a statement that
// fails while stepping fails the reader.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::memory::fact_groups {

// The texts of column `column` in row order (column 0: the ids a query
// picked; column 1 of "PRAGMA table_info(...)": the column names).
Result<std::vector<std::string>> read_text_column(db::Statement& st, int column);

// The texts of column 0 as a set.
Result<std::unordered_set<std::string>> read_text_set(db::Statement& st);

// The positions of `ids` in `positions`, in list order; ids the map lacks
// are dropped.
std::vector<std::size_t> positions_of(const std::vector<std::string>& ids,
                                      const std::unordered_map<std::string_view, std::size_t>& positions);

// The positions of the ids of `members` that are also in `live` and in
// `positions`, in the iteration order of `members`.
std::vector<std::size_t> live_positions(const std::set<std::string>& members,
                                        const std::unordered_set<std::string>& live,
                                        const std::unordered_map<std::string_view, std::size_t>& positions);

// A duplicate supersession by the reconcile that may deserve a second look:
// the hidden member and the live, unpinned winner.
struct DuplicateSupersessionRow {
  std::string loser_id;
  std::string loser_text;
  std::string winner_id;
  std::string winner_text;
  friend bool operator==(const DuplicateSupersessionRow&, const DuplicateSupersessionRow&) = default;
};

// Columns: loser_id, loser_text, winner_id, winner_text (all text).
Result<std::vector<DuplicateSupersessionRow>> read_duplicate_supersessions(db::Statement& st);

// A hidden chunk without a class yet, with the reason and winner of its
// member row in memory_fact_groups when it has one.
struct HiddenFactRow {
  std::string id;
  std::optional<std::string> reason;
  std::optional<std::string> superseded_by;
  std::optional<std::string> invalid_at;
  friend bool operator==(const HiddenFactRow&, const HiddenFactRow&) = default;
};

// Columns: id (text), reason, superseded_by, invalid_at (text or NULL).
Result<std::vector<HiddenFactRow>> read_hidden_facts(db::Statement& st);

}  // namespace orv::memory::fact_groups
