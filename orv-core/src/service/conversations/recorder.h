// The conversation recorder: opens a session per brain-loader run, stores
// each interaction of it (the query, the answer, the tool calls and a few
// metrics) in the `conversation_*` tables of the core database, and closes
// the session.
//
// Thread-safe: the map of open sessions sits behind the recorder's mutex and
// every write takes the Database's lock. Writes are synchronous; callers that
// must not block run them on a thread of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversations/tool_execution.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::conversations {

// The session kinds the sessions table accepts.
inline constexpr std::string_view kSessionQoCommand = "qo_command";
// The interaction kind the brain loader records.
inline constexpr std::string_view kInteractionQoCommand = "qo_command";

class ConversationRecorder {
 public:
  // A recorder over the core database; never fails. Texts are stored as
  // given (the entries' privacy mode "full").
  static std::unique_ptr<ConversationRecorder> new_(std::shared_ptr<db::Database> db);
  explicit ConversationRecorder(std::shared_ptr<db::Database> db);
  ~ConversationRecorder();
  ConversationRecorder(const ConversationRecorder&) = delete;
  ConversationRecorder& operator=(const ConversationRecorder&) = delete;

  // Stores a new session row of `session_type` ("qo_command", "direct_call",
  // "mcp_integration", "debugging" or "testing") and returns its id (a UUID);
  // the database's error when the row cannot be written.
  Result<std::string> start_session(std::string_view session_type = kSessionQoCommand);

  // Stores one entry of the session: the query, the answer, one
  // `conversation_tool_executions` row per tool call in order (parameters
  // and result as JSON text), the session's running totals and the entry's
  // performance metrics, all in one transaction. `interaction_type` is one
  // of "qo_command", "direct_tool_call", "intelligent_query",
  // "system_command", "error_recovery". Fails when the session is unknown
  // to the database or any write fails (then nothing of the entry is kept).
  Status record_interaction(std::string_view session_id, std::string_view query,
                            std::string_view response,
                            const std::vector<ToolExecutionRecord>& tool_executions,
                            std::uint64_t execution_time_ms,
                            std::string_view interaction_type = kInteractionQoCommand);

  // Sets the session's end time and forgets it; fails when no session row
  // has that id or the write fails.
  Status end_session(std::string_view session_id);

  // The most recently started session that is still open here, if any.
  std::optional<std::string> active_session() const;

 private:
  struct OpenSession {
    std::uint64_t order = 0;  // start order, for active_session()
    std::uint32_t interactions = 0;
  };

  std::shared_ptr<db::Database> db_;
  mutable std::mutex mutex_;
  std::map<std::string, OpenSession, std::less<>> sessions_;  // guarded by mutex_
  std::uint64_t started_ = 0;                                 // guarded by mutex_
};

// The reporter of tool uses to the product's web service. Not built yet:
// from_env() always answers none, and holders treat null as "no tracking".
class UsageTracker {
 public:
  static std::unique_ptr<UsageTracker> from_env();
  ~UsageTracker();

 private:
  UsageTracker() = default;
};

}  // namespace orv::conversations
