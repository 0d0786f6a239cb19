// The approval verbs (approve, deny, pending, gate-set) and the
// notification-subscription verbs (notify-subscribe, notify-list,
// notify-unsubscribe). Each verb that writes runs its writes, its own event
// included, as one store transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "board/report_types.h"
#include "cli/board_cmd/approval_rules.h"
#include "cli/board_cmd/frame.h"
#include "cli/board_cmd/json_array.h"
#include "cli/board_cmd/verbs.h"
#include "project/output.h"
#include "util/json_instances.h"

namespace orv::cli::board {

// Runs each verb in the same sequence: open the board, do the store work, stop at the first error
// and hand it back, and print last. Writing verbs print their success line only after the
// transaction has succeeded, so a "✓" or "✗" line never stands for a failed write. Reading verbs
// use no transaction and choose between JSON and text once the rows are loaded. The subscription
// verbs append their own event beside the change, while the approval verbs make a single store
// call.
Status approve(const verb::Approve& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  // The status word is resolved before the transaction starts, so an unknown word fails with
  // nothing written.
  auto target = status_word(options.target);
  if (!target) return fail(target.error());
  // Stays empty when no note was given, which keeps a missing note distinct from an empty one. The
  // view borrows the text held by the options, which outlive the call.
  std::optional<std::string_view> note;
  if (options.note) note = *options.note;
  auto done = db->in_one_transaction<void>(
      [&]() -> Status { return db->grant_approval(options.id, *target, options.by, note); });
  if (!done) return fail(done.error());
  project::print_line("✓ " + options.id + " approved by " + options.by + " → " +
                      std::string(orv::board::task_status_text(*target)));
  return {};
}

// Takes no target status, unlike approve: the success line always names blocked as the outcome.
Status deny(const verb::Deny& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  auto done = db->in_one_transaction<void>(
      [&]() -> Status { return db->deny_approval(options.id, options.by, options.reason); });
  if (!done) return fail(done.error());
  project::print_line("✗ " + options.id + " denied by " + options.by + " → blocked (reason: " + options.reason +
                      ")");
  return {};
}

Status pending(const verb::Pending& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  auto tasks = db->pending_approvals();
  if (!tasks) return fail(tasks.error());
  const auto rows = orv::board::pending_rows(*tasks);
  // JSON is handled before the empty check, so a script that asked for it never receives the
  // sentence meant for people.
  if (options.json) {
    print_json(json_array(rows));
    return {};
  }
  if (rows.empty()) {
    project::print_line("(no tasks pending approval)");
    return {};
  }
  // The assignee is padded to 12 columns but not cut, so a longer name shifts the rest of its
  // line.
  for (const auto& row : rows)
    project::print_line(fmt::format("{} @{:<12} {}  (gate: {})", row.id, row.assignee.value_or("-"), row.title,
                                    row.requires_approval_on.value_or("?")));
  return {};
}

Status gate_set(const verb::GateSet& options) {
  const auto labels = gate_labels(options.transitions);
  auto db = open_board();
  if (!db) return fail(db.error());
  // An empty label list is passed on as well, since that is how a gate is cleared; an argument of
  // " , " ends up here with no labels.
  auto done = db->in_one_transaction<void>(
      [&]() -> Status { return db->set_approval_gate(options.id, labels); });
  if (!done) return fail(done.error());
  if (labels.empty())
    project::print_line("cleared approval gate on " + options.id);
  else
    project::print_line("set approval gate on " + options.id + ": " + fmt::format("{}", fmt::join(labels, ", ")));
  return {};
}

// The target is checked before the board is opened, so a malformed one is refused without touching
// the store.
Status notify_subscribe(const verb::NotifySubscribe& options) {
  if (auto valid = check_delivery_target(options.target); !valid) return valid;
  auto db = open_board();
  if (!db) return fail(db.error());
  // The new id is the transaction's result because both the event payload and the printed "sub #"
  // need it. A failed event append is returned as the failure of the whole transaction, so the
  // verb does not report a subscription that lacks its event.
  auto sub_id = db->in_one_transaction<std::int64_t>([&]() -> Result<std::int64_t> {
    auto id = db->add_notify_sub(options.id, options.target);
    if (!id) return fail(id.error());
    nlohmann::json payload = nlohmann::json::object();
    payload["delivery_target"] = options.target;
    payload["sub_id"] = *id;
    if (auto event = db->append_event(options.id, "notify_subscribed", payload, kCliActor); !event)
      return fail(event.error());
    return *id;
  });
  if (!sub_id) return fail(sub_id.error());
  project::print_line("✓ subscribed " + options.target + " to " + options.id + " (sub #" +
                      std::to_string(*sub_id) + ")");
  return {};
}

Status notify_list(const verb::NotifyList& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  // Without a task the filter stays empty and is passed to the store as such.
  std::optional<std::string_view> task;
  if (options.task) task = *options.task;
  auto subs = db->notify_subs(task);
  if (!subs) return fail(subs.error());
  if (options.json) {
    print_json(json_array(*subs));
    return {};
  }
  if (subs->empty()) {
    project::print_line("(no subscriptions)");
    return {};
  }
  // The id is padded to four columns, so 7 and 1234 leave the task column aligned.
  for (const auto& sub : *subs)
    project::print_line(fmt::format("#{:<4} task={} target={} last_event_id={} fails={}", sub.id, sub.task_id,
                                    sub.delivery_target, sub.last_event_id, sub.consecutive_failures));
  return {};
}

Status notify_unsubscribe(const verb::NotifyUnsubscribe& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  auto done = db->in_one_transaction<void>([&]() -> Status {
    auto removed = db->unsubscribe(options.id, options.target);
    if (!removed) return fail(removed.error());
    // Removing nothing counts as an error. Returning it here, ahead of the append, means no event
    // records an unsubscription that did not happen.
    if (*removed == 0)
      return fail(Error("no subscription matched " + options.target + " on " + options.id));
    nlohmann::json payload = nlohmann::json::object();
    payload["delivery_target"] = options.target;
    if (auto event = db->append_event(options.id, "notify_unsubscribed", payload, kCliActor); !event)
      return fail(event.error());
    return {};
  });
  if (!done) return fail(done.error());
  project::print_line("✓ unsubscribed " + options.target + " from " + options.id);
  return {};
}

}  // namespace orv::cli::board
