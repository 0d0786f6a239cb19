// The task ledger: `task_ledger.json` in a workspace folder, holding the
// open tasks the heartbeat finds, their states, and the onboarding
// interview's answer states. Several processes rewrite it, so every writer
// follows the same cycle:
//
//   ensure_exists(ledger);                 // before the lock: first use
//   auto lock = acquire_lock(ledger);      // one writer at a time
//   auto doc = read_locked(ledger);        // never loses an unreadable file
//   ... change doc ...
//   write_locked(ledger, *doc);            // whole-file rewrite, one form
//
// A rewrite appears at once through a rename, so readers without the lock
// see the old or the new file, never a part-written one. A writer must
// finish its cycle well within 30 s, after which waiters treat its lock as
// stale. Functions are thread-safe; a LedgerLock belongs to one thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"
#include "process/pid_lock.h"

namespace orv::task_ledger {

// The ledger file and its lock file inside `folder`: `task_ledger.json`
// and `.task_ledger.lock`.
std::pair<std::filesystem::path, std::filesystem::path> ledger_paths(
    const std::filesystem::path& folder);

// What a ledger holds before anything was recorded.
inline constexpr std::string_view kNewLedgerText = R"({"tasks":[],"updated_at":""})";

// The current UTC time as the ledger writes its times: "2025-03-01T12:00:00Z".
std::string ledger_time();

// The ledger file and its lock file, in one folder.
struct TaskLedger {
  std::filesystem::path file;  // task_ledger.json
  std::filesystem::path lock;  // .task_ledger.lock

  // The ledger of the workspace folder `.orv/workspace` inside `base` (the
  // project root, or the working folder for the `done:` command).
  static TaskLedger in_base(const std::filesystem::path& base);
};

// A held ledger lock; released (its file deleted) when destroyed.
class LedgerLock {
 public:
  explicit LedgerLock(process::PidLock file) : file_(std::move(file)) {}
  const std::filesystem::path& path() const { return file_.path(); }
  void release() { file_.release(); }

 private:
  process::PidLock file_;
};

// Takes the ledger's lock: waits up to 5 s, polling every 50 ms, and
// removes a lock file older than 30 s ("[ledger] stale lock (age {}s) —
// removing" on standard error). Time-out: "timed out after 5s waiting for
// task_ledger lock at {lock path}".
Result<LedgerLock> acquire_lock(const TaskLedger& ledger);

// Creates the ledger's folder and the new-ledger text when no ledger file
// exists; an existing file (even one another process has just created) is
// never overwritten.
Status ensure_exists(const TaskLedger& ledger);

// The ledger document, read under the lock. Text that is not a JSON object
// is not thrown away: the file is kept beside the ledger as
// "task_ledger.json.unreadable-<UTC time>" (a line on standard error says
// so) and the new-ledger document is returned, so the next rewrite cannot
// destroy tasks or interview answers. Errors: "read ledger {path}" over the
// reason, or "keep unreadable ledger {path}" when it cannot be kept.
Result<nlohmann::json> read_locked(const TaskLedger& ledger);

// The document in the ledger's one form: two-space indentation, object keys
// in ascending byte order, UTF-8 unescaped, no line feed at the end.
std::string serialize(const nlohmann::json& document);

// Rewrites the ledger whole with `document` (temporary file and rename).
Status write_locked(const TaskLedger& ledger, const nlohmann::json& document);

// The `done:` command: marks done every open task whose title
// (item_title) contains `query`, or each of its words; prints one
// "✅ Marked done: {text}" line per task, or the "No open task matching"
// report, and rewrites the ledger either way. Returns how many tasks it
// marked. `query` must be in lower case to match.
Result<std::size_t> update(const TaskLedger& ledger, std::string_view query);

}  // namespace orv::task_ledger
