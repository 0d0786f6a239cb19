// One automation run, from the trigger poll to the bookkeeping.
#include "automations/run_automation.h"

#include <fmt/format.h>

#include <chrono>
#include <unordered_set>
#include <vector>

#include "automations/actions.h"
#include "automations/extract_events.h"
#include "automations/run_records.h"
#include "mcp_call/tool_call.h"
#include "loops/findings.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::automations {
namespace {

using json = nlohmann::json;

constexpr std::size_t kRememberedIds = 500;
constexpr std::size_t kTriggerResultChars = 4000;

std::string string_member(const json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Unlike string_member, this tells an empty string from an absent one: a stored cursor of "" is
// still sent to the trigger, while an empty integration counts as missing.
std::optional<std::string> optional_string_member(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json state_of(const std::vector<std::string>& ids, const std::optional<std::string>& cursor) {
  json state = json::object();
  state["last_seen_ids"] = ids;
  // Without a cursor the member is left out, so the next run adds no `since_cursor` to the
  // arguments.
  if (cursor) state["cursor"] = *cursor;
  return state;
}

// Held at the last fired event: "{at}|{rid}" (or "{at}|{id}") when it has
// those strings, else the old cursor.
std::optional<std::string> held_cursor(const json& last_fired, const std::optional<std::string>& old) {
  const auto at = optional_string_member(last_fired, "at");
  auto rid = optional_string_member(last_fired, "rid");
  // Only strings count: {"at":"T1","id":"7"} gives "T1|7", but with the number 7 as its id the old
  // cursor stays.
  if (!rid) rid = optional_string_member(last_fired, "id");
  if (at && rid) return *at + "|" + *rid;
  return old;
}

}  // namespace

std::string breaker_subject(std::int64_t id) { return fmt::format("automation:{}", id); }
std::string breaker_bucket(std::int64_t id) { return fmt::format("trip:{}", id); }

void record_run(db::Database& db, std::int64_t automation_id, const std::string& started_at,
                const std::optional<std::string>& trigger_result,
                const std::optional<std::string>& actions_result, std::int64_t events_matched,
                bool success, const std::optional<std::string>& error) {
  RunRow row{automation_id, started_at, run_instant(std::chrono::system_clock::now()),
             std::nullopt, actions_result, events_matched, success, error};
  if (trigger_result) row.trigger_result = util::first_chars(*trigger_result, kTriggerResultChars);
  (void)insert_automation_run(db, row);
}

void advance_automation(db::Database& db, std::int64_t id, std::int64_t interval_minutes,
                        const json& state) {
  (void)store_success(db, id, compact_json(state), interval_minutes, std::nullopt);
  const auto finding = loops::findings::finding_id(kBreakerLoop, breaker_subject(id), breaker_bucket(id));
  (void)loops::findings::resolve_finding(db, finding, "auto");
}

Status run_automation(db::Database& db, const std::filesystem::path& program,
                      const std::filesystem::path& root, const RunInput& in) {
  auto trigger = util::parse_json(in.trigger_json);
  // An unreadable trigger fails the run, whereas unreadable actions, notify or state fall back to
  // empty values and the run goes on.
  if (!trigger) return fail(Error(trigger.error().message()));
  json actions = util::parse_json(in.actions_json).value_or(json::array());
  if (!actions.is_array()) actions = json::array();
  json notify = nullptr;
  if (in.notify_json) notify = util::parse_json(*in.notify_json).value_or(json(nullptr));
  json state = util::parse_json(in.state_json).value_or(json::object());
  // Taken before the trigger call so that the run record spans the poll and the actions;
  // record_run takes the finish time itself.
  const std::string started_at = run_instant(std::chrono::system_clock::now());

  const std::string integration = string_member(*trigger, "integration");
  const std::string tool = string_member(*trigger, "tool");
  json args = json::object();
  if (trigger->is_object() && trigger->contains("args")) args = (*trigger)["args"];
  const auto id_path = optional_string_member(*trigger, "event_id_path");
  const auto old_cursor = optional_string_member(state, "cursor");

  // The stored cursor overrides a `since_cursor` in the configured arguments. Arguments of another
  // kind, such as a list, are first replaced by an object, because setting a named member on them
  // would throw.
  if (old_cursor) {
    if (!args.is_object()) args = json::object();
    args["since_cursor"] = *old_cursor;
  }
  if (integration.empty() || tool.empty()) return fail(Error("trigger missing integration/tool"));
  auto output = mcp_call::call_tool_via_cli(program, root, integration, tool, compact_json(args));
  if (!output)
    return fail(Error(fmt::format("trigger {}.{} failed: {}", integration, tool, output.error().message())));

  auto extracted = extract_events(*output, id_path);
  std::optional<std::string> next_cursor = optional_string_member(extracted.unwrapped, "cursor");
  // A poll that returns no cursor text keeps the old one, so the position reached earlier is not
  // lost.
  if (!next_cursor) next_cursor = old_cursor;

  std::unordered_set<std::string> seen;
  std::vector<std::string> old_ids;
  if (state.is_object() && state.contains("last_seen_ids") && state["last_seen_ids"].is_array())
    for (const json& v : state["last_seen_ids"])
      if (v.is_string() && seen.insert(v.get<std::string>()).second) old_ids.push_back(v.get<std::string>());

  const auto& events = extracted.events;
  // Having no remembered ids is what marks a first run: everything polled is taken as known and no
  // action fires. An empty list also seeds, through its single hashed event, so the run after it
  // can already fire. At most 500 ids are stored, while the record counts all events.
  if (seen.empty() && !events.empty()) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < events.size() && i < kRememberedIds; ++i) ids.push_back(events[i].id);
    record_run(db, in.id, started_at, *output, std::nullopt, static_cast<std::int64_t>(events.size()), true,
               fmt::format("first run — seeded {} ids, no actions fired", events.size()));
    advance_automation(db, in.id, in.interval_minutes, state_of(ids, next_cursor));
    return {};
  }

  // The floor of 1 means something has fired whenever something is deferred, which `fired.back()`
  // below relies on. It also keeps a negative limit from becoming a huge unsigned one.
  const std::size_t cap = static_cast<std::size_t>(std::max<std::int64_t>(in.max_events, 1));
  std::vector<AutomationEvent> fired, deferred;
  // Marks deferred events by their place in the poll. With a cap of 5 and 7 new events, the first
  // 5 fire and the last 2 are marked, so their ids are not stored as seen.
  std::vector<bool> is_deferred(events.size(), false);
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (seen.contains(events[i].id)) continue;
    if (fired.size() < cap) {
      fired.push_back(events[i]);
    } else {
      deferred.push_back(events[i]);
      is_deferred[i] = true;
    }
  }

  const ActionsOutcome outcome = run_actions(program, root, in.id, in.name, actions, fired, deferred);
  send_notify(notify, in.name, fired);
  std::optional<std::string> error;
  // A failed action does not fail the run: the record shows no success, but the fired ids are
  // stored as seen and the function still returns success, so the breaker does not count it. A
  // deferral alone is recorded as a success with a note, and a failure takes the place of that
  // note.
  if (outcome.any_failed)
    error = "one or more actions failed";
  else if (!deferred.empty())
    error = fmt::format("{} event(s) deferred to the next run (cap {})", deferred.size(), cap);
  record_run(db, in.id, started_at, *output, compact_json(outcome.records),
             static_cast<std::int64_t>(fired.size()), !outcome.any_failed, error);

  // Ids of this poll first (deferred ones left out, so they are new again),
  // then the older ones, at most 500.
  std::vector<std::string> ids;
  std::unordered_set<std::string> kept;
  for (std::size_t i = 0; i < events.size(); ++i)
    if (!is_deferred[i] && kept.insert(events[i].id).second) ids.push_back(events[i].id);
  for (const auto& id : old_ids)
    if (kept.insert(id).second) ids.push_back(id);
  // The cut takes the ids at the end, which come from the oldest polls: 20 ids of this poll and
  // 500 other old ones leave the 20 and the first 480 old ones.
  if (ids.size() > kRememberedIds) ids.resize(kRememberedIds);

  // Moving on to the poll's new cursor could make the tool leave out the deferred events next
  // time, so the cursor then goes no further than the last fired one.
  const std::optional<std::string> cursor =
      deferred.empty() ? next_cursor : held_cursor(fired.back().event, old_cursor);
  // The state is stored only after the actions have run; if the process dies in between, the old
  // state remains and the same events still count as new.
  advance_automation(db, in.id, in.interval_minutes, state_of(ids, cursor));
  if (in.post_to_chat && !fired.empty() && !outcome.any_skill_ok)
    post_run_to_chat(root, in.id, in.name, fired);
  return {};
}

}  // namespace orv::automations
