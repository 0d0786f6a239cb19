// The memory flush pass: one conversation (a transcript, the prompt buffer
// or a recorded session) turned into tagged memory bullets appended to
// today's daily log, under the workspace's flush lock.
//
// A pass takes the lock, buffers the hook's prompt, chooses its source,
// keeps the last 30 messages, strips what today's log already holds, asks
// the LLM for bullets, drops noise and known bullets, stamps the buffer's
// common scope and project, writes the log whole (atomic write under the
// daily log's lock), re-indexes it, retires contradicted status facts,
// reconciles and then empties the prompt buffer of what it read. Only the
// failures to create the memory folder or to write the log are errors;
// every other outcome is a success, reported on standard error.
//
// Blocking (LLM call, files, SQLite); run it off any event loop. Safe from
// any thread: concurrent passes on one workspace exclude each other through
// the flush lock.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory_flush {

// The databases of a pass: memory.db for the memory tables, and the path of
// orv-core.db, opened read-only (no schema work) only when the pass reads a
// recorded conversation session.
struct FlushStores {
  db::Database& memory;
  std::filesystem::path core_db;
};

// What a pass works from; all optional.
struct FlushSource {
  std::optional<std::string> session_id;
  const nlohmann::json* hook = nullptr;  // the assistant's hook payload; borrowed
  std::optional<std::string> transcript_path;
  // Asked for by a person at the command line rather than by a hook: with no
  // provider to extract with, the pass ends before it reads anything and says
  // so on standard error with where to set one (a hook's pass says it only
  // under DEBUG).
  bool for_person = false;
};

// One pass. Fails only when the memory folder cannot be created or the
// daily log cannot be written (the lock is removed and the buffer kept).
Status flush(const FlushStores& stores, const FlushSource& source);

// A pass on that transcript file and nothing else (the daemon's finders).
Status flush_transcript_path(const FlushStores& stores, std::string_view path);

// The pass of `mem flush`: `stdin_text`, when given (the caller read
// standard input with its 5 s limit), is the hook payload when it parses as
// JSON, else there is none. Without a payload the pass is a person's.
Status flush_from_cli(const FlushStores& stores, std::optional<std::string_view> session_id,
                      std::optional<std::string_view> stdin_text);

// The HTTP API's flush body: an object with one optional string member
// "session_text"; null or missing means none, other members are ignored, a
// member given twice fails with "duplicate field `session_text`".
struct FlushRequest {
  std::optional<std::string> session_text;
};
Result<FlushRequest> parse_flush_request(std::string_view body);

// The project of a hook payload: the last component of its "cwd" string,
// split at both "/" and "\"; none when "cwd" is missing, not a string or
// has no last component.
std::optional<std::string> hook_project(const nlohmann::json& hook);

// The source scope of a hook payload: "capture:ide:claude-code" when it has
// a member "transcript_path" (of any type), else "capture:ide:cursor".
std::string hook_scope(const nlohmann::json& hook);

}  // namespace orv::memory_flush
