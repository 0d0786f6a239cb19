// The verbs that change one task by hand: assign, link, unlink, comment,
// block, unblock, archive and heartbeat. Each runs its store operations and
// its own event (actor "cli") as one transaction, then prints one line.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "board/board_database.h"
#include "cli/board_cmd/frame.h"
#include "cli/board_cmd/verbs.h"
#include "project/output.h"
#include "util/json_instances.h"

namespace orv::cli::board {

namespace {

using orv::board::BoardDatabase;
using orv::board::RunOutcome;
using orv::board::TaskStatus;

// Opens the store and runs `body(db)` as one transaction; on success prints
// `line`.
template <class Body>
Status one_write(Body&& body, const std::string& line) {
  // The store is opened before the transaction starts, so a failed open returns with nothing
  // written and nothing printed.
  auto db = open_board();
  if (!db) return fail(db.error());
  // Whatever error `body` returns becomes the result of the whole transaction, and `line` is
  // printed only after success. The caller builds `line` before this function runs, so it can hold
  // option values but nothing the transaction produces.
  auto done = db->in_one_transaction<void>([&]() -> Status { return body(*db); });
  if (!done) return done;
  project::print_line(line);
  return {};
}

// Called inside the caller's transaction, so the event is kept or dropped together with the change
// it records. The new event's id is discarded, which lets a body end with `return event(...)`.
Status event(BoardDatabase& db, std::string_view task_id, std::string_view kind, const nlohmann::json& payload) {
  auto id = db.append_event(task_id, kind, payload, kCliActor);
  if (!id) return fail(id.error());
  return {};
}

}  // namespace

Status assign(const verb::Assign& options) {
  // The word "none" is reserved: it clears the assignee. `none` hands the store an empty optional
  // and records {"assignee": null}, while `dev1` records {"assignee": "dev1"}.
  const bool clear = options.assignee == "none";
  // The view borrows from `options.assignee`. That holds because one_write runs the lambda before
  // `assign` returns.
  const std::optional<std::string_view> assignee =
      clear ? std::nullopt : std::optional<std::string_view>(options.assignee);
  return one_write(
      [&](BoardDatabase& db) -> Status {
        if (auto s = db.set_assignee(options.id, assignee); !s) return s;
        nlohmann::json payload = nlohmann::json::object();
        payload["assignee"] = clear ? nlohmann::json(nullptr) : nlohmann::json(options.assignee);
        return event(db, options.id, "assigned", payload);
      },
      fmt::format("✓ {} assigned to {}", options.id, clear ? std::string("(none)") : options.assignee));
}

Status link(const verb::Link& options) {
  return one_write(
      [&](BoardDatabase& db) -> Status {
        if (auto s = db.add_link(options.parent_id, options.child_id); !s) return s;
        // The event goes on the parent, with the child only in its payload. This handler adds no
        // event under the child's id.
        return event(db, options.parent_id, "linked", {{"child_id", options.child_id}});
      },
      fmt::format("✓ linked {} → {}", options.parent_id, options.child_id));
}

Status unlink(const verb::Unlink& options) {
  return one_write(
      [&](BoardDatabase& db) -> Status {
        if (auto s = db.unlink(options.parent_id, options.child_id); !s) return s;
        // Recorded on the parent like "linked", so both kinds of event for a pair are found under
        // the same task id.
        return event(db, options.parent_id, "unlinked", {{"child_id", options.child_id}});
      },
      fmt::format("✓ unlinked {} → {}", options.parent_id, options.child_id));
}

Status comment(const verb::Comment& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  // Not done through one_write because the printed line needs the comment's id, which exists only
  // once add_comment has succeeded. The transaction therefore returns that id instead of a bare
  // Status.
  auto comment_id = db->in_one_transaction<std::int64_t>([&]() -> Result<std::int64_t> {
    auto id = db->add_comment(options.id, options.body, std::nullopt, options.author, options.in_reply_to);
    if (!id) return fail(id.error());
    nlohmann::json payload = nlohmann::json::object();
    payload["author"] = options.author;
    payload["comment_id"] = *id;
    // A failed event fails the transaction too, so no comment is kept without its "commented"
    // event.
    if (auto s = event(*db, options.id, "commented", payload); !s) return fail(s.error());
    return *id;
  });
  if (!comment_id) return fail(comment_id.error());
  project::print_line(fmt::format("✓ comment #{} on {}", *comment_id, options.id));
  return {};
}

Status block(const verb::Block& options) {
  return one_write(
      [&](BoardDatabase& db) -> Status {
        // The task is read inside the transaction, so the run id used below belongs to the same
        // unit of work as the status change.
        auto task = require_task(db, options.id);
        if (!task) return fail(task.error());
        // A task with a current run has that run finished as Blocked first, carrying the reason. A
        // task without one goes straight to the status change.
        if (task->current_run_id) {
          if (auto s =
                  db.finish_run(*task->current_run_id, RunOutcome::Blocked, std::nullopt, std::nullopt, options.reason);
              !s)
            return s;
        }
        if (auto s = db.set_status(options.id, TaskStatus::Blocked); !s) return s;
        // The reason is also kept as a comment under "system" rather than the CLI actor. With a
        // current run it is passed to the store three times: to the run, to the comment and to the
        // event.
        if (auto c = db.add_comment(options.id, options.reason, std::nullopt, "system", std::nullopt); !c)
          return fail(c.error());
        return event(db, options.id, "blocked", {{"reason", options.reason}});
      },
      fmt::format("⛔ {} blocked: {}", options.id, options.reason));
}

Status unblock(const verb::Unblock& options) {
  return one_write(
      [&](BoardDatabase& db) -> Status {
        if (auto s = db.set_status(options.id, TaskStatus::Ready); !s) return s;
        // The failure reset shares the transaction with the status change, so the task cannot
        // become Ready while its reset is lost.
        if (auto s = db.reset_failures(options.id); !s) return s;
        if (options.note) {
          if (auto c = db.add_comment(options.id, *options.note, std::nullopt, kCliActor, std::nullopt); !c)
            return fail(c.error());
        }
        // The payload has a "note" key whether or not a note was given, unlike heartbeat, which
        // leaves the key out.
        return event(db, options.id, "unblocked", {{"note", util::json_or_null(options.note)}});
      },
      fmt::format("⚡ {} unblocked", options.id));
}

Status archive(const verb::Archive& options) {
  return one_write(
      [&](BoardDatabase& db) -> Status {
        auto task = require_task(db, options.id);
        if (!task) return fail(task.error());
        // `task->status` holds text, so the enum is turned into its text for the comparison. Both
        // conditions must hold before a run is closed: a task in another status is archived
        // without its run being touched here.
        if (task->status == orv::board::task_status_text(TaskStatus::Running) && task->current_run_id) {
          if (auto s = db.finish_run(*task->current_run_id, RunOutcome::Reclaimed, std::nullopt, std::nullopt,
                                     "archived while running");
              !s)
            return s;
        }
        if (auto s = db.set_status(options.id, TaskStatus::Archived); !s) return s;
        // Nothing beyond the event kind is recorded, and the payload is still an object, as for
        // the other verbs.
        return event(db, options.id, "archived", nlohmann::json::object());
      },
      fmt::format("🗄  {} archived", options.id));
}

Status heartbeat(const verb::Heartbeat& options) {
  return one_write(
      [&](BoardDatabase& db) -> Status {
        if (auto s = db.heartbeat(options.id); !s) return s;
        nlohmann::json payload = nlohmann::json::object();
        // Without a note the payload stays {}, so a reader of these events must allow for the
        // missing key.
        if (options.note) payload["note"] = *options.note;
        return event(db, options.id, "heartbeat", payload);
      },
      fmt::format("♥ {} heartbeat", options.id));
}

}  // namespace orv::cli::board
