// The per-server settings that `connect` and the server-state verbs write:
// the folders a server may see, its sampling and notification settings, and
// its approval policies.
#include <string>
#include <utility>

#include "db/database.h"

namespace orv::db {

namespace {

// Clears every root of the one server, whatever its uri.
constexpr std::string_view kDeleteRootsSql = "DELETE FROM server_roots WHERE server_id = ?1";
constexpr std::string_view kInsertRootSql =
    "INSERT INTO server_roots (server_id, uri, name) VALUES (?1, ?2, ?3)";
// `enabled` is fixed to true, so storing a sampling setting also switches it on.
constexpr std::string_view kSamplingSql =
    "INSERT OR REPLACE INTO server_sampling (server_id, sampling_type, configuration, enabled) "
    "VALUES (?1, ?2, ?3, true)";
// OR REPLACE deletes a row that clashes on a unique key and inserts a new one, so a repeated call
// overwrites the earlier values instead of failing.
constexpr std::string_view kNotificationSql =
    "INSERT OR REPLACE INTO server_notifications (server_id, notification_type, enabled, "
    "handler_config) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kAutoApprovalSql =
    "INSERT OR REPLACE INTO server_auto_approvals (server_id, operation_type, policy, enabled) "
    "VALUES (?1, ?2, ?3, ?4)";

}  // namespace

// The given list becomes the server's whole set: old rows go first, since deleting later would
// take the new ones too. An empty span just clears the roots.
Status Database::replace_server_roots(std::int64_t server_id,
                                      std::span<const std::pair<std::string, std::string>> roots) {
  return with([&](Connection& c) -> Status {
    // `!n` tests whether the statement failed, not the row count, so a server without roots
    // passes.
    if (auto n = c.execute(kDeleteRootsSql, server_id); !n) return fail(n.error());
    for (const auto& [uri, name] : roots)
      if (auto n = c.execute(kInsertRootSql, server_id, uri, name); !n) return fail(n.error());
    return {};
  });
}

// Takes no enabled flag, unlike the two setters below, because the SQL supplies it.
Status Database::set_server_sampling(std::int64_t server_id, std::string_view sampling_type,
                                     std::string_view configuration) {
  return with([&](Connection& c) -> Status {
    auto n = c.execute(kSamplingSql, server_id, sampling_type, configuration);
    if (!n) return fail(n.error());
    return {};
  });
}

// Switching a notification off still writes a full row, so `handler_config` must be passed then
// too, or the stored one is replaced by whatever was given.
Status Database::set_server_notification(std::int64_t server_id,
                                         std::string_view notification_type, bool enabled,
                                         std::string_view handler_config) {
  return with([&](Connection& c) -> Status {
    // SQLite has no boolean storage class, so the flag is bound as the integer 1 or 0.
    auto n = c.execute(kNotificationSql, server_id, notification_type,
                       static_cast<std::int64_t>(enabled ? 1 : 0), handler_config);
    if (!n) return fail(n.error());
    return {};
  });
}

// Writes the policy of a single operation type; `enabled` is stored beside it, so a policy can be
// kept while switched off.
Status Database::set_auto_approval(std::int64_t server_id, std::string_view operation_type,
                                   std::string_view policy, bool enabled) {
  return with([&](Connection& c) -> Status {
    auto n = c.execute(kAutoApprovalSql, server_id, operation_type, policy,
                       static_cast<std::int64_t>(enabled ? 1 : 0));
    if (!n) return fail(n.error());
    return {};
  });
}

}  // namespace orv::db
