// The router_log insert.
#include "router_log/insert.h"

#include <chrono>

#include "db/database.h"

namespace orv::router_log {

// Writes a single router_log row stamped with the current time. insert() reads the clock through
// now_millis() before it enters db.with, so ts marks when the call was made, not when its turn at
// the database came. With several threads writing, the order of ts can therefore differ from the
// order of the rows.
std::int64_t now_millis() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since.count() < 0 ? 0 : since.count();
}

Status insert(db::Database& db, std::string_view prompt_hash, std::string_view context_hash,
              std::string_view prompt_preview, std::string_view decision_json,
              std::string_view action, std::optional<std::string_view> target,
              std::uint8_t confidence, std::string_view tier, std::string_view source) {
  const std::int64_t ts = now_millis();
  return db.with([&](db::Connection& c) -> Status {
    // The arguments bind by position to ?1 through ?10, so the column list and the argument order
    // must change together.
    auto r = c.execute(
        "INSERT INTO router_log (prompt_hash, context_hash, prompt_preview, decision_json, action, "
        "target, confidence, tier, source, ts) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        prompt_hash, context_hash, prompt_preview, decision_json, action, target,
        static_cast<std::int64_t>(confidence), tier, source, ts);
    if (!r) return fail(r.error());
    return {};
  });
}

}  // namespace orv::router_log
