// The time-zone nudge; see tz_nudge.h.
#include "commitments/tz_nudge.h"

#include <string>

#include <fmt/format.h>

#include "board/db_path.h"
#include "sqlite/sqlite.h"
#include "util/json_instances.h"

namespace orv::commitments {

std::string_view tz_source(const user_time::UserZone& zone) {
  return zone.kind() == user_time::UserZone::Kind::kSystemLocal ? "host" : "user.timezone";
}

Result<bool> nudge_timezone([[maybe_unused]] user_time::UtcDateTime now,
                            const user_time::UserZone& zone) {
  if (zone.kind() != user_time::UserZone::Kind::kSystemLocal) return false;
  // Read-write without create: the board store owns the file, and a missing
  // one must not be left behind empty.
  auto conn =
      sqlite::Connection::open(board::db_path().string(), sqlite::kReadWrite | sqlite::kNoMutex);
  if (!conn) return fail(conn.error().context("open board.db for the timezone nudge"));
  conn->set_busy_timeout(5000);

  // The window runs on SQLite's clock, as created_at does. A count that
  // cannot be had lets the nudge through.
  auto recent = conn->query_int(
      "SELECT count(*) FROM gateway_in_app_inbox WHERE kind = 'commitment_tz' "
      "AND created_at >= datetime('now', '-24 hours')");
  if (recent && *recent > 0) return false;

  const std::string message = fmt::format(
      "Set your timezone so reminders land at the right hour. Promises are being scheduled "
      "against this machine's {}; Settings \u2192 Profile \u2192 Timezone.",
      zone.label());
  const std::string payload = nlohmann::json{{"message", message}}.dump();
  auto inserted = conn->execute(
      "INSERT INTO gateway_in_app_inbox (principal_id, kind, task_id, payload_json) "
      "VALUES (?1, ?2, NULL, ?3)",
      std::string_view("owner"), std::string_view("commitment_tz"), std::string_view(payload));
  if (!inserted) return fail(inserted.error().context("insert timezone nudge"));
  return true;
}

}  // namespace orv::commitments
