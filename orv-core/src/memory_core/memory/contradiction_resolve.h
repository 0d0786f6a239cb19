// What the person sees of the contradiction queue and how they settle it:
// the open rows merged into one entry per conflicting fact (legal and
// contract slots first, pricing next), and the resolve that keeps one side
// of an entry for every open row about the same fact at once. Keeping a
// side hides the other side's chunk through the supersession store;
// dismissing touches no chunk.
//
// Both operations hold the Database lock for their whole call.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::contradictions {

// One entry of the list: a group of queue rows, shown by its oldest row.
struct ContradictionRow {
  std::int64_t id = 0;  // the group's smallest queue id, the one resolve takes
  std::string import_chunk_id;
  std::string native_chunk_id;
  std::optional<std::string> slot;
  std::optional<std::string> import_value;
  std::optional<std::string> native_value;
  std::string import_text;
  std::string native_text;
  std::optional<std::string> import_scope;
  std::optional<std::string> native_scope;
  double cosine = 0;  // a NULL stored cosine reads as 0
  std::string status;
  std::optional<std::string> created_at;
  std::int64_t sources = 0;  // queue rows in the group
  friend bool operator==(const ContradictionRow&, const ContradictionRow&) = default;
};

// The entry as a JSON object value (keys sorted, absent texts null).
nlohmann::json row_json(const ContradictionRow& row);

// At most 200 entries of rows whose two chunks still exist: "open" rows
// only, or every status (grouped per status too) with `all`. Ordered by
// rank (licence and contract terms 0, pricing 1, the rest 2), then newest
// first.
Result<std::vector<ContradictionRow>> list_rows(db::Database& db, bool all);

// Settles the open row `id` and its open siblings: `keep` "import"
// ("kept_import", the native chunks hidden), "native" ("kept_native", the
// import chunks hidden) or "dismiss" ("no_conflict", nothing hidden). One
// write transaction; the prompt cache is emptied after it commits. The new
// status text, or one of the refusals, which change nothing.
Result<std::string> resolve(db::Database& db, std::int64_t id, std::string_view keep);

// Rows of a query of the columns id, import_chunk_id, native_chunk_id.
struct OpenContradictionRef {
  std::int64_t id = 0;
  std::string import_chunk_id;
  std::string native_chunk_id;
  friend bool operator==(const OpenContradictionRef&, const OpenContradictionRef&) = default;
};

// Rows of a query of id, import_chunk_id, import_text, native_chunk_id,
// native_text.
struct OpenContradictionTexts {
  std::int64_t id = 0;
  std::string import_chunk_id;
  std::string import_text;
  std::string native_chunk_id;
  std::string native_text;
  friend bool operator==(const OpenContradictionTexts&, const OpenContradictionTexts&) = default;
};

// Read the rows of a bound statement in row order. A row whose columns do
// not convert (NULL, another type, bad UTF-8) is skipped; a failing step
// ends the list there. Neither is reported.
std::vector<OpenContradictionRef> read_contradiction_refs(db::Statement& rows);
std::vector<OpenContradictionTexts> read_contradiction_texts(db::Statement& rows);

// The open rows that one resolve of the row settles: every open row with
// the same slot (trimmed, lower-cased) when the row's trimmed slot is
// neither empty nor the auto slot; else every open row with the same two
// values (lower-cased, spaces and dots trimmed) when both are present;
// else the row alone. An error only when a query cannot be prepared or
// bound. The caller holds the lock.
struct SiblingKey {
  std::int64_t id = 0;
  std::string import_chunk_id;
  std::string native_chunk_id;
  std::optional<std::string> slot;
  std::optional<std::string> import_value;
  std::optional<std::string> native_value;
};
Result<std::vector<OpenContradictionRef>> sibling_rows(db::Connection& c, const SiblingKey& row);

}  // namespace orv::memory::contradictions
