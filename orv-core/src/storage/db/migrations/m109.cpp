// Migration 109 of the core file: the semantic router's shadow log, one row
// per sentence the brain loader routes, comparing its keyword decision with
// the semantic router's. Rows are only appended.
#include "db/migrations/m109.h"

#include "db/migrations/m015_070_steps.h"
#include "db/migrations/migrations.h"

namespace orv::db {

std::string_view migration_message_109(int version) {
  return version == 109 ? "Migration 109: router_v2_shadow table for the semantic router's shadow log"
                        : std::string_view();
}

Status run_migration_109(Connection& c) {
  // The shadow writer runs the same definition before each row, so both
  // must stay the same.
  return migration_steps::batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS router_v2_shadow (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts TEXT NOT NULL DEFAULT (datetime('now')),
    query TEXT NOT NULL,
    v1_kind TEXT NOT NULL,
    v1_choice TEXT,
    v2_kind TEXT NOT NULL,
    v2_choice TEXT,
    v2_score REAL,
    agree INTEGER NOT NULL,
    elapsed_ms INTEGER
);
)sql",
                                             109);
}

}  // namespace orv::db
