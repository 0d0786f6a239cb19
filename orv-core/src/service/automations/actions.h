// The actions stage of an ordinary automation run and its two messages: for
// each fired event the automation's actions run in order (a skill turn in
// the gateway or an MCP tool call through the program's own `call`), then
// the notify webhook and the chat summary go out. Nothing here fails a run:
// every problem lands in a step record or on standard error. Blocking;
// reentrant (no state kept between calls).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_instances.h"

namespace orv::automations {

// One item a poll found: its identity and the item itself.
struct AutomationEvent {
  std::string id;
  nlohmann::json event;
};

// What the actions stage did: the event records (a JSON array: one object
// per fired event with "event" and "steps", then one per deferred event with
// "deferred" true), whether any action failed or was rejected, and whether
// any skill action succeeded.
struct ActionsOutcome {
  nlohmann::json records = nlohmann::json::array();
  bool any_failed = false;
  bool any_skill_ok = false;
};

// Runs `actions` (the parsed `actions_json`; anything but an array holds
// none) for each event of `fired`, in order, and lists `deferred` after
// them. `program` is the running executable, `root` the project root (the
// children's working folder and where the gateway's address is read).
ActionsOutcome run_actions(const std::filesystem::path& program,
                           const std::filesystem::path& root, std::int64_t automation_id,
                           std::string_view name, const nlohmann::json& actions,
                           const std::vector<AutomationEvent>& fired,
                           const std::vector<AutomationEvent>& deferred);

// POSTs the notify message when `notify` (the parsed `notify_json`, or null
// when there is none) holds a non-empty string "url". Silent whatever happens.
void send_notify(const nlohmann::json& notify, std::string_view name,
                 const std::vector<AutomationEvent>& fired);

// The text of the chat summary of `fired` for the automation `name`.
std::string run_summary_message(std::string_view name, const std::vector<AutomationEvent>& fired);

// Posts the chat summary of `fired` to the gateway under `root` and prints
// its outcome on standard error.
void post_run_to_chat(const std::filesystem::path& root, std::int64_t automation_id,
                      std::string_view name, const std::vector<AutomationEvent>& fired);

}  // namespace orv::automations
