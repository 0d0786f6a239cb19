// The per-server settings that `connect` writes beside the side records of
// db/server_admin.h: its sampling and notification settings.
#include "db/database.h"

namespace orv::db {

namespace {

// Stores the sampling and notification settings of a server, one statement per call, with the
// server id taken from the caller. Sampling rows are always written enabled, while notifications
// carry the caller's switch.
constexpr std::string_view kSamplingSql =
    "INSERT OR REPLACE INTO server_sampling (server_id, sampling_type, configuration, enabled) "
    "VALUES (?1, ?2, ?3, true)";
// OR REPLACE acts only on a uniqueness conflict. Repeating a server id and type is not one, so a
// second call adds a row.
constexpr std::string_view kNotificationSql =
    "INSERT OR REPLACE INTO server_notifications (server_id, notification_type, enabled, "
    "handler_config) VALUES (?1, ?2, ?3, ?4)";

}  // namespace

Status Database::set_server_sampling(std::int64_t server_id, std::string_view sampling_type,
                                     std::string_view configuration) {
  return with([&](Connection& c) -> Status {
    auto n = c.execute(kSamplingSql, server_id, sampling_type, configuration);
    if (!n) return fail(n.error());
    return {};
  });
}

Status Database::set_server_notification(std::int64_t server_id,
                                         std::string_view notification_type, bool enabled,
                                         std::string_view handler_config) {
  return with([&](Connection& c) -> Status {
    // The switch is bound as the integer 1 or 0.
    auto n = c.execute(kNotificationSql, server_id, notification_type,
                       static_cast<std::int64_t>(enabled ? 1 : 0), handler_config);
    if (!n) return fail(n.error());
    return {};
  });
}

}  // namespace orv::db
