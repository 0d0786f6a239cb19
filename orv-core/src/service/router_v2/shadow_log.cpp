// The shadow table's two statements and the log line.
#include "router_v2/shadow_log.h"

#include <fmt/format.h>

#include "db/database.h"

namespace orv::router_v2 {
namespace {

// The same definition the core file's migrations lay down.
constexpr std::string_view kCreateSql =
    "CREATE TABLE IF NOT EXISTS router_v2_shadow (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    ts TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "    query TEXT NOT NULL,\n"
    "    v1_kind TEXT NOT NULL,\n"
    "    v1_choice TEXT,\n"
    "    v2_kind TEXT NOT NULL,\n"
    "    v2_choice TEXT,\n"
    "    v2_score REAL,\n"
    "    agree INTEGER NOT NULL,\n"
    "    elapsed_ms INTEGER\n"
    ")";

// id and ts are not listed, so SQLite assigns the id and stamps the row with its own current time.
constexpr std::string_view kInsertSql =
    "INSERT INTO router_v2_shadow (query, v1_kind, v1_choice, v2_kind, v2_choice, v2_score, agree, "
    "elapsed_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

}  // namespace

// The cast to void discards the status on purpose, so callers cannot learn whether the table
// exists afterwards.
void ensure_router_v2_shadow(db::Database& db) {
  (void)db.with([](db::Connection& c) { return c.execute_batch(kCreateSql); });
}

void insert_router_v2_shadow(db::Database& db, const ShadowRecord& r) {
  (void)db.with([&](db::Connection& c) {
    // The arguments follow the order of ?1 to ?8 in kInsertSql, so both must change together. An
    // empty optional is stored as NULL, and agree as 1 or 0.
    return c.execute(kInsertSql, r.query, r.v1_kind, r.v1_choice, r.v2_kind, r.v2_choice, r.v2_score,
                     static_cast<std::int64_t>(r.agree ? 1 : 0), r.elapsed_ms);
  });
}

// The query and the score are not part of the line; they are found only in the table row.
std::string shadow_line(const ShadowRecord& r) {
  return fmt::format("[router-v2-shadow] v1={}:{} v2={}:{} agree={} ({}ms)", r.v1_kind,
                     r.v1_choice ? std::string_view(*r.v1_choice) : "-", r.v2_kind,
                     r.v2_choice ? std::string_view(*r.v2_choice) : "-", r.agree ? 1 : 0, r.elapsed_ms);
}

}  // namespace orv::router_v2
