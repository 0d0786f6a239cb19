// Upkeep statements of the daemon's tasks.
#include "daemon/upkeep_sql.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "db/database.h"
#include "sqlite/sqlite.h"

namespace orv::daemon {
namespace {

// Goes through with(), so the query has finished and its number is known before this returns.
Result<std::int64_t> count(db::Database& memory, std::string_view sql) {
  return memory.with([sql](sqlite::Connection& c) { return c.query_int(sql); });
}

}  // namespace

Status optimize_memory_fts(db::Database& memory) {
  return memory.with([](sqlite::Connection& c) -> Status {
    // Adds no row: a full-text table takes an insert into the column named like itself as a
    // command.
    auto n = c.execute("INSERT INTO memory_fts(memory_fts) VALUES('optimize')");
    // Only a failure is of interest here; the value of a successful call is dropped.
    if (!n) return fail(n.error());
    return {};
  });
}

Result<std::int64_t> count_open_contradictions(db::Database& memory) {
  return count(memory, "SELECT COUNT(*) FROM memory_contradictions WHERE status='open'");
}

Result<std::int64_t> count_unclassified_entities(db::Database& memory) {
  // The test must be IS NULL, because in SQL a comparison with = NULL matches no row.
  return count(memory, "SELECT COUNT(*) FROM memory_entities WHERE kind_source IS NULL");
}

Error extraction_panic_error(std::string_view failure) {
  return Error(fmt::format("extraction task panicked: {}", failure));
}

Error import_drain_panic_error(std::string_view failure) {
  return Error(fmt::format("import drain task panicked: {}", failure));
}

}  // namespace orv::daemon
