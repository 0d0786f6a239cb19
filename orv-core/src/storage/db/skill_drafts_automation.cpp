// The disabled automation row proposed beside a learned draft. The row is
// written once: a name already in `automations` leaves that row as it was.
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/skill_learning.h"
#include "util/json_instances.h"

namespace orv::db {

namespace {

constexpr std::string_view kInsertProposedAutomationSql =
    "INSERT OR IGNORE INTO automations (name, description, trigger_json, actions_json, "
    "notify_json, state_json, enabled, interval_minutes, post_to_chat, run_count, created_at, "
    "max_events_per_run) VALUES (?1, ?2, ?3, ?4, NULL, ?5, 0, 60, 1, 0, ?6, 5)";

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<std::int64_t> Database::insert_proposed_automation_row(const ProposedAutomationRow& row) {
  const std::string trigger = compact(row.trigger);
  const std::string actions = compact(row.actions);
  const std::string state = compact(row.state);
  return with([&](Connection& c) -> Result<std::int64_t> {
    auto changed = c.execute_cached(kInsertProposedAutomationSql, row.name, row.description,
                                    trigger, actions, state, row.created_at);
    if (!changed) return fail(changed.error());
    return static_cast<std::int64_t>(*changed);
  });
}

}  // namespace orv::db
