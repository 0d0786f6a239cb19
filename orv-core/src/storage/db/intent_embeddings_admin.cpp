// Synthetic rows, feedback resets and the small lookups of the intent commands.
#include "db/intent_embeddings_admin.h"

#include <utility>

#include "db/database.h"
#include "db/rows.h"

namespace orv::db {
namespace {

// Deletes chosen rows of intent_embeddings and answers two text lookups, with one statement per
// call under Database::with. The deletes return the count that execute gives, while the lookups
// share this helper, which collects column 0 of each row. Whether to bind is a separate flag, so
// an empty argument can still be bound as a value.
Result<std::vector<std::string>> texts(Database& db, std::string_view sql, std::string_view arg, bool bind) {
  return db.with([&](Connection& c) -> Result<std::vector<std::string>> {
    auto st = c.prepare(sql);
    if (!st) return fail(std::move(st).error());
    if (bind)
      if (auto b = st->bind_all(arg); !b) return fail(std::move(b).error());
    return collect_rows(*st, [](const Statement& s) { return read_text(s, 0); });
  });
}

}  // namespace

Result<std::int64_t> delete_synthetic_embeddings(Database& db, std::string_view server_name,
                                                 std::string_view tool_name) {
  return db.with([&](Connection& c) {
    return c.execute(
        "DELETE FROM intent_embeddings WHERE server_name = ?1 AND tool_name = ?2 AND source_type = "
        "'synthetic'",
        server_name, tool_name);
  });
}

Result<std::int64_t> reset_routing_feedback(Database& db, std::string_view query) {
  return db.with([&](Connection& c) {
    // The comparison is exact: "all" clears every feedback row, while "ALL" goes on to the
    // statement below and matches only that source text.
    if (query == "all") return c.execute("DELETE FROM intent_embeddings WHERE source_type = 'user_feedback'");
    return c.execute("DELETE FROM intent_embeddings WHERE source_type = 'user_feedback' AND source_text = ?1",
                     query);
  });
}

Result<std::vector<std::string>> list_active_skill_names(Database& db) {
  return texts(db, "SELECT name FROM skills_registry WHERE is_active = 1 ORDER BY name", {}, false);
}

// The pattern is bound unchanged, so the caller supplies the % wildcards. Rows with NULL
// tool_parameters do not match.
Result<std::vector<std::string>> intent_keywords_matching_parameters(Database& db, std::string_view pattern) {
  return texts(db,
               "SELECT keyword FROM intent_mappings WHERE tool_parameters LIKE ?1 ORDER BY priority DESC, keyword",
               pattern, true);
}

}  // namespace orv::db
