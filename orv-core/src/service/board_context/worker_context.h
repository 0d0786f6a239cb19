// The worker context: everything a board worker is told about its task
// besides the task's own text (earlier attempts, what finished parents
// handed over, the assignee's recent work, the discussion, recalled
// memories), gathered from the board store and the daemon's memory search
// into one owned record, with its JSON form and its text rendering.
//
// The builder only reads; it runs on the caller's thread and blocks while
// the daemon answers. Records are plain values, safe to copy between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/board_database.h"
#include "board/board_records.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::memory {
struct SearchResult;
}

namespace orv::board::context {

// Byte limits of the clipped texts.
inline constexpr std::size_t kTitleBytes = 8192;    // titles and bodies
inline constexpr std::size_t kRunTextBytes = 4096;  // run summaries and errors
inline constexpr std::size_t kShortTextBytes = 2048;  // comments and memory texts

// List limits.
inline constexpr std::size_t kMaxPriorAttempts = 10;
inline constexpr std::size_t kMaxParentsLooked = 10;
inline constexpr std::int64_t kMaxRoleHistory = 5;
inline constexpr std::int64_t kMaxComments = 30;
inline constexpr std::size_t kMaxMemories = 8;

// `text` whole when it has at most `max_bytes` bytes; otherwise cut at the
// last UTF-8 character boundary not beyond `max_bytes`, followed by
// "… (truncated)".
std::string clip_text(std::string_view text, std::size_t max_bytes);

// The task block.
struct ContextTask {
  std::string id;
  std::string title;  // clipped to kTitleBytes
  std::optional<std::string> body;  // clipped to kTitleBytes
  std::optional<std::string> assignee;
  std::int64_t priority = 0;
  std::string workspace;  // the task's workspace choice, not the resolved folder
  std::optional<std::string> current_step_key;
  std::vector<std::string> skills_loaded;  // skills_json as a list of texts, else empty

  friend bool operator==(const ContextTask&, const ContextTask&) = default;
};

// One run of the task. Times are RFC 3339 in UTC with "+00:00".
struct PriorAttempt {
  std::int64_t attempt_no = 0;
  std::optional<std::string> outcome;
  std::optional<std::string> summary;  // clipped to kRunTextBytes
  std::optional<std::string> error;    // clipped to kRunTextBytes
  std::optional<std::string> ended_at;

  friend bool operator==(const PriorAttempt&, const PriorAttempt&) = default;
};

// One finished ("done") parent and its newest completed run.
struct ParentHandoff {
  std::string task_id;
  std::string title;  // clipped to kTitleBytes
  std::optional<std::string> summary;  // clipped to kRunTextBytes
  // The run's metadata_json as compact JSON text when it held valid JSON;
  // written into the JSON form as the value itself, not as a string.
  std::optional<std::string> metadata;

  friend bool operator==(const ParentHandoff&, const ParentHandoff&) = default;
};

// One completed run of another task of the same assignee.
struct RoleHistoryEntry {
  std::string task_id;
  std::string title;  // clipped to kTitleBytes
  std::optional<std::string> summary;  // clipped to kRunTextBytes
  std::optional<std::string> completed_at;

  friend bool operator==(const RoleHistoryEntry&, const RoleHistoryEntry&) = default;
};

// One comment on the task.
struct ContextComment {
  std::string author_label;  // label, else principal id, else "unknown"
  std::string body;          // clipped to kShortTextBytes
  std::string created_at;

  friend bool operator==(const ContextComment&, const ContextComment&) = default;
};

// One memory recalled for the task.
struct ContextMemory {
  std::string chunk_id;
  std::string path;
  std::string text;  // clipped to kShortTextBytes
  double score = 0.0;
  std::optional<double> raw_vector_sim;
  std::optional<std::string> chunk_tag;
  std::optional<std::string> chunk_scope;
  std::optional<std::string> principal_id;
  std::optional<std::string> created_at;

  friend bool operator==(const ContextMemory&, const ContextMemory&) = default;
};

// Field order is the key order of the JSON form.
struct WorkerContext {
  ContextTask task;
  std::vector<PriorAttempt> prior_attempts;
  std::vector<ParentHandoff> parent_handoffs;
  std::vector<RoleHistoryEntry> role_history;
  std::vector<ContextComment> comments;
  std::vector<ContextMemory> memory;
  std::string workspace_path;
  std::string model;
  std::string guidance;

  friend bool operator==(const WorkerContext&, const WorkerContext&) = default;
};

// The memory search: (query, hit limit, scope) → hits best first, or why
// it could not be had.
using MemorySearch = std::function<Result<std::vector<memory::SearchResult>>(
    std::string_view query, std::size_t limit, const std::optional<std::string>& scope)>;

// The code of a search error whose daemon answered with hits that cannot
// be read; any other error means the search was not to be had.
inline constexpr int kUnusableRecallCode = 0x6d656d;

// The daemon's "search" request with "query", "top_k" and, when given,
// "scope" (no project). Unreachable, an error answer or no "results":
// the transport's error; "results" that are not search hits:
// kUnusableRecallCode.
MemorySearch daemon_memory_search();

// Builds the task's context. Memory is recalled only when `memory_db` is
// given (the handle decides whether, the search itself goes to the daemon);
// a failed recall writes one "[board.context] " line to standard error
// ("daemon mem-search unavailable", or "memory recall failed" for an answer
// that cannot be used) and leaves the list empty. A store error ends the build with that error.
Result<WorkerContext> build_worker_context(BoardDatabase& store, const Task& task,
                                           std::string_view workspace_path, std::string_view model,
                                           std::string_view guidance, const db::Database* memory_db);

// The same with the memory search given (tests bring their own).
Result<WorkerContext> build_worker_context(BoardDatabase& store, const Task& task,
                                           std::string_view workspace_path, std::string_view model,
                                           std::string_view guidance, const db::Database* memory_db,
                                           const MemorySearch& search);

// The JSON forms; keys in field order, absent values null.
nlohmann::ordered_json to_json(const ContextTask& task);
nlohmann::ordered_json to_json(const PriorAttempt& attempt);
nlohmann::ordered_json to_json(const ParentHandoff& handoff);
nlohmann::ordered_json to_json(const RoleHistoryEntry& entry);
nlohmann::ordered_json to_json(const ContextComment& comment);
nlohmann::ordered_json to_json(const ContextMemory& chunk);
nlohmann::ordered_json to_json(const WorkerContext& context);

// The human-readable form: the ten summary lines, and when memories were
// recalled an empty line and three lines per chunk. Every line ends with a
// line break.
std::string text_rendering(const WorkerContext& context);

}  // namespace orv::board::context
