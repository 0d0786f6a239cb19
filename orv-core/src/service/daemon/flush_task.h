// The daemon's periodic flush: once a minute the task looks whether a flush
// interval has passed since its last decision and the prompt buffer holds
// anything; if so it runs the transcript flush job, which turns the newest
// assistant transcript of the project (Claude Code's, else Cursor's), or
// else the prompt buffer, into memory. A flush already running (the flush
// command's, through FLUSH_IN_PROGRESS) or an empty buffer puts the next
// look off by a whole interval, like a flush does.
//
// The task runs on a thread of its own for the life of the process; the
// clock is a parameter so tests drive it without waiting. The job blocks
// (LLM call, files, SQLite) and logs its own failures.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "daemon/daemon_state.h"
#include "daemon/flush_body.h"
#include "daemon/task_frame.h"

namespace orv::db {
class Database;
}

namespace orv::daemon {

// How often the task looks.
inline constexpr std::chrono::seconds kPeriodicFlushCheck{60};

// The transcript flush job over `backend`: the Claude Code transcript, else
// the Cursor transcript (none found skips it silently), else the prompt
// buffer, the first flush that succeeds ending the job. A failed transcript
// flush writes "[qo daemon] Claude flush error: {}" (or "Cursor flush
// error") and the next source is tried; a failed buffer flush writes
// "[qo daemon] flush error: {}". The steps are told under DEBUG.
void flush_from_claude_transcript(const std::shared_ptr<db::Database>& memory_db,
                                  const std::filesystem::path& root, const FlushBackend& backend);
// The same over the memory flush pass of the project.
void flush_from_claude_transcript(const std::shared_ptr<db::Database>& memory_db,
                                  const std::filesystem::path& root);

// What the periodic task works with.
struct PeriodicFlush {
  std::chrono::seconds interval{300};
  std::filesystem::path buffer;  // the prompt buffer file
  std::function<void()> job;     // the flush; may throw
};

// The daemon's: the interval of memory.toml's [daemon] flush_interval_secs
// as loaded at start (300 s without it), the workspace's prompt buffer and
// the job over the state's memory.db and root.
PeriodicFlush periodic_flush_of(const StatePtr& state);

// The task: the first look at once, then one a minute. A look within the
// interval of the last decision does nothing; otherwise a missing or empty
// buffer, a flush found running, or the job (run with FLUSH_IN_PROGRESS
// taken, cleared once it returned or threw) is a decision. Writes only
// DEBUG lines of its own. Returns only when `clock` ends it.
void periodic_flush_task(const PeriodicFlush& flush, const TaskClock& clock = real_task_clock());

}  // namespace orv::daemon
