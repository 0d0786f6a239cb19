// The notifier pass and the message texts of the notable event kinds.

#include "board_notify/notifier.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "board/tick_lock.h"
#include "board_notify/delivery.h"
#include "util/json.h"

namespace orv::board::notifier {

namespace {

// The string value of the first of `names` the payload object has; empty
// when that member is not a string, or nothing matches.
std::string first_text_member(const nlohmann::json& payload,
                              std::initializer_list<std::string_view> names) {
  // A payload may be any JSON value; an array or a number has no members to look up and gives an
  // empty text.
  if (!payload.is_object()) return {};
  for (auto name : names) {
    auto it = payload.find(name);
    if (it == payload.end()) continue;
    // The first name present ends the search, whatever its type: {"reason":null,"error":"x"} gives
    // an empty text, not "x".
    return it->is_string() ? it->get<std::string>() : std::string();
  }
  return {};
}

// Moves the watermark past what this pass delivered and counts the failure,
// together: a failing target keeps its count, while the events it did take
// are not sent again.
Status record_failed_pass(BoardDatabase& store, const NotifySub& sub, std::int64_t watermark) {
  return store.in_one_transaction<void>([&]() -> Status {
    // If the first notable event already failed, the watermark has not moved and only the failure
    // count changes.
    if (watermark > sub.last_event_id) {
      if (auto moved = store.move_sub_watermark(sub.id, watermark); !moved) return moved;
    }
    auto bumped = store.bump_sub_failures(sub.id);
    if (!bumped) return fail(bumped.error());
    return {};
  });
}

}  // namespace

// The ordered type keeps the members in the order they are set here; nlohmann::json would sort
// them by name.
nlohmann::ordered_json to_json(const NotifyStats& stats) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["subs_checked"] = stats.subs_checked;
  out["messages_sent"] = stats.messages_sent;
  out["send_failures"] = stats.send_failures;
  out["pruned_subs"] = stats.pruned_subs;
  return out;
}

// A kind listed in NOTABLE_KINDS also needs a branch in render_message, otherwise its events are
// delivered with an empty text.
bool is_notable(std::string_view kind) {
  return std::find(NOTABLE_KINDS.begin(), NOTABLE_KINDS.end(), kind) != NOTABLE_KINDS.end();
}

// Cannot report a failure: each missing piece gets a fallback, "(unknown)" for the title and "-"
// for the assignee. A payload that is absent or does not parse leaves reason and transition empty,
// so the message is still sent.
EventFacts event_facts(const std::optional<Task>& task, const TaskEvent& event) {
  EventFacts facts;
  facts.task_id = event.task_id;
  facts.title = task ? task->title : "(unknown)";
  facts.assignee = task && task->assignee ? *task->assignee : "-";
  if (event.payload_json) {
    auto payload = util::parse_json(*event.payload_json);
    if (payload) {
      facts.reason = first_text_member(*payload, {"reason", "error", "summary"});
      facts.transition = first_text_member(*payload, {"transition"});
    }
  }
  return facts;
}

// Chooses the text by event kind. The numbered placeholders let the task id appear several times
// while it is passed once.
std::string render_message(const std::optional<Task>& task, const TaskEvent& event) {
  const EventFacts f = event_facts(task, event);
  const std::string_view kind = event.kind;
  if (kind == "blocked")
    return fmt::format(
        "\u26D4 {0} blocked: {1}\n  Unblock: /board unblock {0}\n  View: /board show {0}",
        f.task_id, f.reason);
  if (kind == "gave_up")
    return fmt::format(
        "\U0001F6D1 {0} gave_up after spawn-failure circuit breaker tripped: {1}\n"
        "  View: /board show {0}",
        f.task_id, f.reason);
  if (kind == "crashed")
    return fmt::format("\U0001F4A5 {0} worker crashed (@{1})\n  View: /board show {0}", f.task_id,
                       f.assignee);
  if (kind == "budget_exceeded")
    return fmt::format("\U0001F4B0 {0} hit budget cap\n  Reason: {1}\n  View: /board show {0}",
                       f.task_id, f.reason);
  if (kind == "completed")
    return fmt::format("\u2713 {0} completed by @{1}\n{2}\nView: /board show {0}", f.task_id,
                       f.assignee, f.title);
  if (kind == "timed_out")
    return fmt::format("\u23F1  {0} timed out\n  Reason: {1}\n  View: /board show {0}", f.task_id,
                       f.reason);
  if (kind == "approval_requested")
    return fmt::format(
        "\u23F8  {0} pending approval ({1})\n  Title: {2}\n  Assignee: @{3}\n\n"
        "  Approve: ./do board approve {0}\n  Deny:    ./do board deny {0} --reason \"\u2026\"",
        f.task_id, f.transition, f.title, f.assignee);
  return {};
}

// Delivers before it stores the watermark, so a stop between the two sends events again; it does
// not lose them. Example: the watermark is 10 and notable events 11, 12 and 13 wait. If 12 fails,
// 11 is recorded as sent, the failure count rises by one, and the next pass starts again at 12. An
// error of the store ends the whole pass, leaving later subscriptions for the next one.
Result<NotifyStats> notify_tick(BoardDatabase& store,
                                const std::optional<std::filesystem::path>& inbox_db) {
  NotifyStats stats;
  auto subs = store.notify_subs();
  if (!subs) return fail(subs.error());
  stats.subs_checked = subs->size();

  for (const NotifySub& sub : *subs) {
    auto events = store.events_after(sub.task_id, sub.last_event_id, kEventsPerPass);
    if (!events) return fail(events.error());
    // The pointers refer into *events, which must not be changed while this subscription is
    // handled.
    std::vector<const TaskEvent*> notable;
    for (const TaskEvent& e : *events)
      if (is_notable(e.kind)) notable.push_back(&e);

    if (notable.empty()) {
      // Nothing to say: move past what was read; a failure here only means
      // the same events are read again next time.
      if (!events->empty()) (void)store.advance_sub(sub.id, events->back().id);
      continue;
    }

    // Loaded only once there is something to send. The result may hold no task; the event is then
    // still delivered with the fallbacks of event_facts.
    auto task = store.get_task(sub.task_id);
    if (!task) return fail(task.error());

    std::int64_t watermark = sub.last_event_id;
    bool failed = false;
    for (const TaskEvent* e : notable) {
      const std::string message = render_message(*task, *e);
      auto sent = deliver(sub.delivery_target, message, *e, *task, inbox_db);
      if (!sent) {
        std::fputs(fmt::format("[board::notifier] sub {} delivery failed for kind={}: {}\n", sub.id,
                               e->kind, sent.error().message())
                       .c_str(),
                   stderr);
        ++stats.send_failures;
        failed = true;
        // The watermark is a single id, so going on after a failure would step over the failed
        // event. Stopping keeps the order and leaves the rest for the next pass.
        break;
      }
      // This is the last delivered event, not the last one read. Non-notable events behind it are
      // read again in the next pass.
      watermark = e->id;
      ++stats.messages_sent;
    }

    if (failed) {
      if (auto st = record_failed_pass(store, sub, watermark); !st) return fail(st.error());
    } else if (watermark > sub.last_event_id) {
      if (auto st = store.advance_sub(sub.id, watermark); !st) return fail(st.error());
    }
  }

  // Runs after all subscriptions, so failures counted in this pass already weigh in the decision.
  auto pruned = store.prune_failing_subs(kPruneAfterFailures);
  if (!pruned) return fail(pruned.error());
  stats.pruned_subs = static_cast<std::uint64_t>(*pruned);
  return stats;
}

// The lock object stays in scope until notify_tick has returned, so the pass runs under it. If it
// is not obtained, nothing is read or sent. The path that names the lock also receives the inbox
// rows.
Result<NotifyStats> run_notifier_pass(BoardDatabase& store, const std::filesystem::path& board_db,
                                      std::chrono::milliseconds lock_wait) {
  auto lock = acquire_tick_lock(board_db, "notifier", lock_wait);
  if (!lock) return fail(lock.error());
  return notify_tick(store, board_db);
}

}  // namespace orv::board::notifier
