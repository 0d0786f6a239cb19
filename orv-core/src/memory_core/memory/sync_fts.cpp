// Probe and repair of memory_fts.
#include "memory/sync_fts.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>

#include "db/database.h"

namespace orv::memory::sync {

namespace {

constexpr std::string_view kDropTriggers =
    "DROP TRIGGER IF EXISTS memory_chunks_ai;"
    "DROP TRIGGER IF EXISTS memory_chunks_ad;"
    "DROP TRIGGER IF EXISTS memory_chunks_au;";

// The same definitions as the memory schema's, without IF NOT EXISTS: after
// the drop, a leftover would be a fault worth reporting.
constexpr std::string_view kRecreate = R"sql(
CREATE VIRTUAL TABLE memory_fts USING fts5(
  text, path, content='memory_chunks', content_rowid='rowid'
);
CREATE TRIGGER memory_chunks_ai AFTER INSERT ON memory_chunks BEGIN
  INSERT INTO memory_fts(rowid, path, text) VALUES (new.rowid, new.path, new.text);
END;
CREATE TRIGGER memory_chunks_ad AFTER DELETE ON memory_chunks BEGIN
  INSERT INTO memory_fts(memory_fts, rowid, path, text) VALUES ('delete', old.rowid, old.path, old.text);
END;
CREATE TRIGGER memory_chunks_au AFTER UPDATE ON memory_chunks BEGIN
  INSERT INTO memory_fts(memory_fts, rowid, path, text) VALUES ('delete', old.rowid, old.path, old.text);
  INSERT INTO memory_fts(rowid, path, text) VALUES (new.rowid, new.path, new.text);
END;
)sql";

void say(std::string_view line) { fmt::print(stderr, "[memory sync] {}\n", line); }

// Runs the repair inside the caller's open transaction; the returned line
// is printed after the rollback.
std::optional<std::string> repair_in_transaction(db::Connection& c) {
  (void)c.execute_batch(kDropTriggers);
  if (auto s = c.execute_batch("DROP TABLE IF EXISTS memory_fts"); !s)
    return fmt::format("FTS repair failed: drop memory_fts: {}", s.error().chain());
  if (auto s = c.execute_batch(kRecreate); !s)
    return fmt::format("FTS repair failed: {}", s.error().chain());
  if (auto s = c.execute_batch("INSERT INTO memory_fts(memory_fts) VALUES('rebuild')"); !s)
    return fmt::format("FTS rebuild after repair failed: {}", s.error().chain());
  return std::nullopt;
}

}  // namespace

bool fts_healthy(db::Connection& c) {
  if (!c.prepare("SELECT rowid FROM memory_fts LIMIT 0").has_value()) return false;
  // Writes reach the index only through the triggers: without one of them
  // every later write leaves the index behind its rows.
  auto triggers = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'memory_chunks' AND name IN "
      "('memory_chunks_ai', 'memory_chunks_ad', 'memory_chunks_au')");
  return triggers && *triggers == 3;
}

bool fts_healthy(db::Database& db) {
  return db.with([](db::Connection& c) { return fts_healthy(c); });
}

bool repair_fts(db::Database& db) {
  return db.with([](db::Connection& c) {
    if (auto s = c.execute_batch("BEGIN IMMEDIATE"); !s) {
      say(fmt::format("FTS repair failed: {}", s.error().chain()));
      return false;
    }
    if (auto failure = repair_in_transaction(c)) {
      (void)c.execute_batch("ROLLBACK");
      say(*failure);
      return false;
    }
    if (auto s = c.execute_batch("COMMIT"); !s) {
      (void)c.execute_batch("ROLLBACK");
      say(fmt::format("FTS repair failed: {}", s.error().chain()));
      return false;
    }
    say("FTS repair successful");
    return true;
  });
}

bool repair_fts_if_unhealthy(db::Database& db) {
  if (fts_healthy(db)) return false;
  say("FTS table unhealthy, repairing...");
  return repair_fts(db);
}

}  // namespace orv::memory::sync
