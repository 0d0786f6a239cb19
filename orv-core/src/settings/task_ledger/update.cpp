// The heartbeat's read of the open tasks and its update after the reply.
#include "task_ledger/update.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "project/output.h"
#include "task_ledger/item_title.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::task_ledger {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The most tasks a heartbeat update leaves in the ledger.
constexpr std::size_t kMaxTasks = 15;

// Supplies the open tasks for the heartbeat's prompt and folds its reply back into the ledger. An
// update runs under one lock: the document is read, unlisted open tasks go staler, the reply's
// checklist lines are merged or ticked by title key, expired tasks are pruned, the list is cut,
// and the file is rewritten. The order matters, since a line in the reply can rescue a task from
// the pruning that follows. Members of an unexpected type read as absent or 0, so an odd entry
// does not stop an update.
bool has_status(const json& task, std::string_view status) {
  if (!task.is_object()) return false;
  const auto it = task.find("status");
  return it != task.end() && it->is_string() && it->get_ref<const std::string&>() == status;
}

// A task without a status, or with "Open", is not open here, so it is neither shown nor made
// staler.
bool is_open(const json& task) { return has_status(task, "open"); }

// A member read as an integer: absent, or not an integer, reads as 0.
std::int64_t int_member(const json& task, const char* name) {
  if (!task.is_object()) return 0;
  const auto it = task.find(name);
  if (it == task.end()) return 0;
  if (it->is_number_unsigned()) {
    // A value above the signed maximum is clamped; a plain cast would make it negative, and a very
    // recent run would sort as the oldest.
    const auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v);
  }
  // A float reads as 0, so a "stale_runs" of 3.5 does not get a task pruned.
  return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The matching key of a task: item_title of its text (a text that is not a
// string reads as empty).
std::string task_key(const json& task) {
  const auto it = task.find("text");
  return item_title(it != task.end() && it->is_string() ? it->get_ref<const std::string&>()
                                                        : std::string_view{});
}

std::size_t count_open(const json& tasks) {
  return static_cast<std::size_t>(std::ranges::count_if(tasks, is_open));
}

// `line` without every leading repetition of `mark`.
std::string_view drop_marks(std::string_view line, std::string_view mark) {
  while (line.starts_with(mark)) line.remove_prefix(mark.size());
  // Repetitions must touch: "- [ ]- [ ] A" loses both marks, but "- [ ] - [ ] A" only the first.
  // `mark` must not be empty, or the loop would not end.
  return line;
}

// Tallies for one reply. open_items is the sum of created and merged, and also decides whether the
// reply was quiet.
struct Counts {
  std::size_t created = 0;
  std::size_t merged = 0;
  std::size_t closed = 0;
  std::size_t open_items = 0;
};

// An open-item line: refreshes the first task with its key, or adds one.
void apply_open_item(json& tasks, std::string_view line, std::uint64_t stamp, Counts& counts) {
  // "- [ ]" marks go before "- []" marks, so a "- [ ]" that follows a "- []" stays in the body.
  const std::string body(util::trim(drop_marks(drop_marks(line, "- [ ]"), "- []")));
  const std::string key = item_title(body);
  ++counts.open_items;
  for (auto& task : tasks) {
    // The object test matters: task_key gives an entry such as 7 the empty key, which a bare "-
    // []" would match.
    if (!task.is_object() || task_key(task) != key) continue;
    // The status and the first spelling stay, so a done task that is listed again remains done.
    task["stale_runs"] = 0;
    task["last_seen_run"] = stamp;
    ++counts.merged;
    return;
  }
  // Appended at once, so a later line of the same reply finds it: "- [ ] A" then "- [x] A" creates
  // and closes one task.
  tasks.push_back(json{{"text", body},
                       {"status", "open"},
                       {"created_run", stamp},
                       {"last_seen_run", stamp},
                       {"stale_runs", 0}});
  ++counts.created;
}

// A ticked line: every task with its key becomes done.
void apply_ticked(json& tasks, std::string_view line, Counts& counts) {
  const std::string key = item_title(util::trim(drop_marks(drop_marks(line, "- [x]"), "- [X]")));
  for (auto& task : tasks) {
    if (!task.is_object() || task_key(task) != key) continue;
    // last_seen_run is not refreshed, so a task last seen at 4 and ticked when `run` is 9 is
    // pruned in this same update (4 < 10 - 5).
    task["status"] = "done";
    task["stale_runs"] = 0;
    ++counts.closed;
  }
}

// `tasks` must be an array. Staleness rises first, the reply's lines may then reset it, and only
// the final counts reach the pruning.
void apply_reply(json& tasks, const std::vector<std::string>& listed, std::string_view response,
                 std::uint64_t run, std::uint64_t stamp) {
  const std::size_t open_before = count_open(tasks);

  // Every open task the prompt did not show goes one run staler.
  for (auto& task : tasks) {
    if (!is_open(task)) continue;
    // `listed` holds title keys, not texts, so the task's text is reduced to its key before the
    // comparison.
    const std::string key = task_key(task);
    if (std::ranges::find(listed, key) == listed.end()) {
      task["stale_runs"] = int_member(task, "stale_runs") + 1;
    }
  }

  Counts counts;
  std::string_view rest = response;
  while (!rest.empty()) {
    const std::string_view line = util::trim(util::next_line(rest));
    if (line == "- []" ||
        (line.size() >= 5 && (line.starts_with("- [ ]") || line.starts_with("- []")))) {
      apply_open_item(tasks, line, stamp, counts);
    } else if (line.size() >= 5 && (line.starts_with("- [x]") || line.starts_with("- [X]"))) {
      apply_ticked(tasks, line, counts);
    }
  }

  // A quiet reply takes one run off every open task's staleness.
  if (counts.open_items == 0 && util::trim(response) == "HEARTBEAT_OK") {
    for (auto& task : tasks) {
      if (!is_open(task)) continue;
      // Undoes the rise above for an unlisted task (2 to 3 and back to 2, so it is not pruned),
      // while a listed one drops from 1 to 0.
      task["stale_runs"] = std::max<std::int64_t>(int_member(task, "stale_runs") - 1, 0);
    }
  }

  // Pruning comes before the cut, so expired tasks take no places among the fifteen. It gets
  // `run`, not `stamp`, because prune adds the one itself.
  const std::size_t pruned = prune(tasks, run);

  if (tasks.size() > kMaxTasks) {
    std::vector<json> kept(std::make_move_iterator(tasks.begin()),
                           std::make_move_iterator(tasks.end()));
    // Latest seen first; the stable sort keeps ledger order among equals. Entries that are not
    // objects count as 0 and go last. A list within the limit is not reordered.
    std::ranges::stable_sort(kept, [](const json& a, const json& b) {
      return int_member(a, "last_seen_run") > int_member(b, "last_seen_run");
    });
    kept.resize(kMaxTasks);
    tasks = json(std::move(kept));
  }

  project::print_error_text(fmt::format(
      "[ledger-metrics] run={} tasks_open_before={} tasks_created={} tasks_merged_via_dedup={} "
      "tasks_auto_closed={} tasks_pruned={} tasks_open_after={}\n",
      stamp, open_before, counts.created, counts.merged, counts.closed, pruned, count_open(tasks)));
}

}  // namespace

Result<std::vector<std::string>> read_open_tasks(const TaskLedger& ledger) {
  std::vector<std::string> open;
  std::error_code ec;
  // Looks at the path without following a link, so a dangling link counts as present. Only "not
  // found" returns here; other trouble surfaces through the lock or the read.
  if (fs::symlink_status(ledger.file, ec).type() == fs::file_type::not_found) return open;
  // Even this read needs the lock, because read_locked may move an unreadable ledger aside.
  auto lock = acquire_lock(ledger);
  if (!lock) return fail(lock.error());
  auto doc = read_locked(ledger);
  if (!doc) return fail(doc.error());
  const auto tasks = doc->find("tasks");
  if (tasks == doc->end() || !tasks->is_array()) return open;
  for (const auto& task : *tasks) {
    if (!is_open(task)) continue;
    const auto text = task.find("text");
    // The text is returned as stored; update_ledger_from_response expects title keys in `listed`
    // instead.
    if (text != task.end() && text->is_string()) open.push_back(text->get<std::string>());
  }
  return open;
}

std::size_t prune(json& tasks, std::uint64_t run) {
  if (!tasks.is_array()) return 0;
  // A done task stays while it was seen within the last five runs.
  const std::int64_t stamp =
      run >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
          ? std::numeric_limits<std::int64_t>::max()
          : static_cast<std::int64_t>(run) + 1;
  const auto before = tasks.size();
  json kept = json::array();
  for (auto& task : tasks) {
    const bool stale = int_member(task, "stale_runs") > 2;
    // With `run` 14 a done task seen at 10 stays (10 < 15 - 5 is false); with 15 it goes (10 <
    // 11). Subtracting from the stamp, which is at least 1, cannot overflow, whereas adding to a
    // clamped last_seen_run could.
    const bool finished = has_status(task, "done") && int_member(task, "last_seen_run") < stamp - 5;
    if (!stale && !finished) kept.push_back(std::move(task));
  }
  tasks = std::move(kept);
  return before - tasks.size();
}

Status update_ledger_from_response(const TaskLedger& ledger, const std::vector<std::string>& listed,
                                   std::string_view response, std::uint64_t run) {
  // Must come before the lock, whose file lives in the folder this creates.
  if (auto made = ensure_exists(ledger); !made) return fail(made.error());
  auto lock = acquire_lock(ledger);
  if (!lock) return fail(lock.error());
  // An unreadable ledger is kept aside by the read, never overwritten.
  auto doc = read_locked(ledger);
  if (!doc) return fail(doc.error());

  // Stays at the maximum instead of wrapping round to 0.
  const std::uint64_t stamp = run == std::numeric_limits<std::uint64_t>::max() ? run : run + 1;
  if (auto tasks = doc->find("tasks"); tasks != doc->end() && tasks->is_array()) {
    apply_reply(*tasks, listed, response, run, stamp);
  }
  (*doc)["updated_at"] = ledger_time();
  (*doc)["last_run"] = stamp;
  // The lock is released when the function returns, after the rewrite has finished.
  return write_locked(ledger, *doc);
}

}  // namespace orv::task_ledger
