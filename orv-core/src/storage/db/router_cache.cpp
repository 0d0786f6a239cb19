// The router_cache statements.
#include "db/router_cache.h"

#include <chrono>

#include "db/database.h"

namespace orv::db {
namespace {

// Keeps routing decisions in the router_cache table, with one statement per call under the
// database's lock. A lookup does not count as a hit: the caller reports that separately, and
// storing a decision again renews its stamp but not its counter.
std::int64_t now_millis() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A system clock set before 1970 gives 0 instead of a negative stamp.
  return since.count() < 0 ? 0 : since.count();
}

}  // namespace

std::optional<RouterCacheRow> router_cache_get(Database& db, std::string_view cache_key) {
  return db.with([&](Connection& c) -> std::optional<RouterCacheRow> {
    auto st = c.prepare("SELECT decision_json, model FROM router_cache WHERE cache_key = ?");
    if (!st || !st->bind(1, cache_key)) return std::nullopt;
    auto row = st->step();
    // The first test catches a failed step, the second a key without a row; both are a miss.
    if (!row || !*row) return std::nullopt;
    auto decision = st->read_text(0);
    auto model = st->read_text(1);
    // A value the reader refuses, such as a blob in decision_json, drops the whole row.
    if (!decision || !model) return std::nullopt;
    return RouterCacheRow{*std::move(decision), *std::move(model)};
  });
}

Status router_cache_put(Database& db, std::string_view cache_key, std::string_view prompt_hash,
                        std::string_view context_hash, std::string_view decision_json,
                        std::string_view model) {
  // Read before the lock is taken, so created_at does not include the wait for it.
  const std::int64_t now = now_millis();
  return db.with([&](Connection& c) -> Status {
    // An upsert leaves hit_count alone on a key that is already there.
    auto r = c.execute(
        "INSERT INTO router_cache (cache_key, prompt_hash, context_hash, decision_json, model, "
        "created_at, hit_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0) "
        "ON CONFLICT(cache_key) DO UPDATE SET prompt_hash = excluded.prompt_hash, "
        "context_hash = excluded.context_hash, decision_json = excluded.decision_json, "
        "model = excluded.model, created_at = excluded.created_at",
        cache_key, prompt_hash, context_hash, decision_json, model, now);
    if (!r) return fail(r.error());
    return {};
  });
}

Status router_cache_hit(Database& db, std::string_view cache_key) {
  return db.with([&](Connection& c) -> Status {
    // The addition happens inside the statement, so concurrent hits cannot overwrite each other's
    // count.
    auto r = c.execute("UPDATE router_cache SET hit_count = hit_count + 1 WHERE cache_key = ?1",
                       cache_key);
    if (!r) return fail(r.error());
    return {};
  });
}

}  // namespace orv::db
