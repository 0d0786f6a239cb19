// How POST /api/memory/flush hands a posted session to the daemon's
// transcript flush. The text becomes a transcript file of its own under
// <root>/.orv/run/ (mode 0600), and a job naming it joins one queue that a
// single worker thread drains in order: each job waits until no other flush
// of this process runs (FLUSH_IN_PROGRESS, shared with the flush command and
// the periodic flush), takes the flag, runs the flush on that file, clears
// the flag and removes the file. So a flush already running takes the
// posted session next, never alongside. A failed flush is written to
// standard error as "[api/memory/flush] flush error: <text>".
//
// Thread-safe. The worker starts with the first job and lives as long as
// the process.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::api_http::flush_handoff {

// One posted session on its way to the flush.
struct Job {
  std::filesystem::path transcript;  // the file write_transcript made; removed after the flush
  std::filesystem::path root;        // the project folder
  std::shared_ptr<db::Database> memory_db;
};

// The flush of one job. The daemon's: the transcript flush of the memory
// flush backend of the job's root, on the job's file.
using Runner = std::function<Status(const Job& job)>;

// The session as JSON Lines the flush reads: kept as sent when it already
// is a transcript of that form (some line gives a message), else one user
// message holding the whole text. Empty for a blank text (nothing to flush).
std::string transcript_lines(std::string_view session_text);

// Writes `lines` to a new file <root>/.orv/run/api-flush-<pid>-<n>.jsonl,
// created exclusively with mode 0600 (the folder made 0700 when missing).
Result<std::filesystem::path> write_transcript(const std::filesystem::path& root,
                                               std::string_view lines);

// Why the flush would not read `transcript` (the check it applies to every
// transcript path), or nothing when it will.
std::optional<std::string> unreadable_reason(const std::filesystem::path& transcript,
                                             const std::filesystem::path& root);

// Queues `job`. Fails only when the worker thread cannot start; the job is
// then dropped (its file left to the caller).
Status hand_off(Job job);

// Test seams: the runner jobs go through (the daemon's when never set or
// set to null), and a wait until every queued job is done.
void set_runner(Runner runner);
bool wait_idle(std::chrono::milliseconds limit);

}  // namespace orv::api_http::flush_handoff
