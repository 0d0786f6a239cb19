// The list-shaped first-call rule and the disabled automation row it proposes.
#include "skill_proposer/proposed_automation.h"

#include <fmt/format.h>

#include <array>

#include "db/database.h"
#include "db/skill_learning.h"
#include "time_util/time_util.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

// Matched anywhere in the lower-cased name, so "get_playlist" counts through "list". Entries must
// be lower case to match at all.
constexpr std::array<std::string_view, 7> kListWords = {
    "list", "search", "recent", "unread", "inbox", "history", "catch_me_up"};

// A step the automation can call: server and tool both non-blank.
bool is_callable(const TrajectoryStep& step) {
  return !util::trim(step.server).empty() && !util::trim(step.tool).empty();
}

}  // namespace

bool is_list_shaped_tool(std::string_view tool) {
  const std::string lower = util::ascii_lower(tool);
  // Accepted as a prefix only: "feed_updates" passes, while "feed" and "feedupdates" contain none
  // of the listed words and fail.
  if (lower.starts_with("feed_")) return true;
  for (const auto word : kListWords)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::optional<AutomationProposal> automation_from_draft(std::string_view name,
                                                        std::string_view description,
                                                        std::span<const TrajectoryStep> steps,
                                                        std::size_t chats) {
  // Pointers into `steps`, in running order; uncallable steps drop out before the first one is
  // judged.
  std::vector<const TrajectoryStep*> callable;
  for (const auto& step : steps)
    if (is_callable(step)) callable.push_back(&step);
  // The emptiness test must come first, since front() on an empty vector is undefined.
  if (callable.empty() || !is_list_shaped_tool(callable.front()->tool)) return std::nullopt;

  AutomationProposal p;
  p.name = std::string(name);
  p.description = fmt::format("Proposed from {} of your chats: {}", chats, description);
  p.server = callable.front()->server;
  p.tool = callable.front()->tool;
  p.args = callable.front()->args;
  // Starts at 1 because the first callable step is already the trigger; a single callable step
  // leaves the actions empty.
  for (std::size_t i = 1; i < callable.size(); ++i)
    p.actions.push_back(nlohmann::json{{"integration", callable[i]->server},
                                       {"tool", callable[i]->tool},
                                       {"args", callable[i]->args}});
  return p;
}

Result<bool> insert_proposed_automation(db::Database& db, const AutomationProposal& p,
                                        std::span<const std::int64_t> trajectory_ids,
                                        std::string_view draft_name) {
  // Starting from json::array() makes an empty list serialize as [] and not as null; the same
  // holds for the ids.
  nlohmann::json actions = nlohmann::json::array();
  for (const auto& action : p.actions) actions.push_back(action);
  nlohmann::json ids = nlohmann::json::array();
  for (const auto id : trajectory_ids) ids.push_back(id);
  // The values are matched to the row's fields by position, so their order must follow the struct.
  // last_seen_ids starts out empty.
  const db::ProposedAutomationRow row{
      p.name,
      p.description,
      nlohmann::json{{"args", p.args}, {"integration", p.server}, {"tool", p.tool}},
      std::move(actions),
      nlohmann::json{{"last_seen_ids", nlohmann::json::array()},
                     {"proposed_from", std::move(ids)},
                     {"proposed_skill", std::string(draft_name)}},
      time_util::now_utc_string()};
  // A database failure is an error, whereas a count of zero is a normal result and becomes false.
  auto inserted = db.insert_proposed_automation_row(row);
  if (!inserted) return fail(inserted.error().context("insert proposed automation"));
  return *inserted > 0;
}

}  // namespace orv::skill_proposer
