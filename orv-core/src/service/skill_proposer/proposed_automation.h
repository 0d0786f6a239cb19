// The disabled automation proposed beside a learned draft that starts with a
// list-shaped call (an inbox, a search, a feed): the first call becomes the
// trigger and the further steps the actions run for its new items. Stored
// disabled in `automations`; the person switches it on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skill_proposer/trajectories.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

struct AutomationProposal {
  std::string name, description;
  std::string server, tool;  // the trigger call
  nlohmann::json args;       // the trigger call's arguments
  std::vector<nlohmann::json> actions;  // {"integration", "tool", "args"} per further step
};

// True when `tool`, ASCII lower-cased, starts with "feed_" or contains
// "list", "search", "recent", "unread", "inbox", "history" or "catch_me_up".
bool is_list_shaped_tool(std::string_view tool);

// The proposal for a draft whose first step is list-shaped; nothing
// otherwise (and for no steps). `chats` is how many chats it was learned from.
std::optional<AutomationProposal> automation_from_draft(std::string_view name,
                                                        std::string_view description,
                                                        std::span<const TrajectoryStep> steps,
                                                        std::size_t chats);

// Stores `p` as a disabled automation row: true when inserted, false when an
// automation of that name exists. Errors come under "insert proposed automation".
Result<bool> insert_proposed_automation(db::Database& db, const AutomationProposal& p,
                                        std::span<const std::int64_t> trajectory_ids,
                                        std::string_view draft_name);

}  // namespace orv::skill_proposer
