// The brain loader: the state one natural-language sentence runs against
// (the core database, memory.db, the process-wide MCP connection pool, the
// parameter engine, the hook engine, the conversation recorder) and the
// guarded call of one chosen tool on its routes: orv's own tools in
// process, session-manager servers, "daemon_stdio" servers through the
// warm worker, every other server over a pooled connection.
//
// A loader is cheap and built often (one per request, one per parallel
// branch). What outlives it is process-wide: the connection pool. The
// parameter engine is the one part behind a lock; it is shared with the
// loaders of the sentence's parallel branches. A loader may be used from
// several threads at once. Constructing one writes nothing into the
// environment.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brain_loader/records.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}
namespace orv::parameter_engine {
class ParameterEngine;
}
namespace orv::hook_engine {
class HookEngine;
}
namespace orv::conversations {
class ConversationRecorder;
class UsageTracker;
}

namespace orv::brain_loader {

// The parameter engine with the lock every use takes.
struct SharedEngine {
  std::mutex mutex;
  std::unique_ptr<parameter_engine::ParameterEngine> engine;
  SharedEngine();
  explicit SharedEngine(parameter_engine::ParameterEngine engine);
  ~SharedEngine();
};
using SharedEnginePtr = std::shared_ptr<SharedEngine>;

// A tool's answer and the arguments the call decided on.
using CallOutcome = std::pair<nlohmann::json, nlohmann::json>;

class BrainLoader {
 public:
  // Builds a loader over the core database; never fails. `project_root` is
  // the project whose worker socket and output folders the calls use; empty:
  // the folder of the core database file. `pool` null: the process-wide
  // pool (ConnectionPool::global, created over `db` by the first loader of
  // the process); tests that open many projects in one process pass their
  // own.
  static std::shared_ptr<BrainLoader> new_(std::shared_ptr<db::Database> db,
                                           std::filesystem::path project_root = {},
                                           std::shared_ptr<connection_pool::ConnectionPool> pool = nullptr);
  // The loader of one parallel branch: the same, but over the given engine
  // (its rules and its lock shared with the loader that runs the sentence).
  static std::shared_ptr<BrainLoader> new_for_branch(std::shared_ptr<db::Database> db,
                                                     SharedEnginePtr engine,
                                                     std::filesystem::path project_root = {},
                                                     std::shared_ptr<connection_pool::ConnectionPool> pool = nullptr);
  // memory.db beside the core database file, read-only; null when there is
  // none or it cannot be opened (that is said on standard error).
  static std::shared_ptr<db::Database> open_memory_db(db::Database& db);
  // Once per process: recall falls back to the core database while a
  // non-empty memory.db exists.
  static void warn_memory_db_fallback(db::Database& db);

  ~BrainLoader();
  BrainLoader(const BrainLoader&) = delete;
  BrainLoader& operator=(const BrainLoader&) = delete;

  // --- The guarded call (the one entry that runs a chosen tool) ---
  // Own tools, session requirement, arguments (given or filled), required
  // values, the keyword-routing hold, PreToolUse hooks, the duplicate hold,
  // the call, PostToolUse hooks. Guard answers are ordinary results.
  // `from_directive`: a tool's answer asked for this call, so a leading "/"
  // of the sentence does not waive the hold of an inferred mutation.
  Result<CallOutcome> execute_tool_call(std::string_view server, std::string_view tool,
                                        std::string_view query,
                                        const std::optional<std::string>& tool_parameters,
                                        const ExecutionContextPtr& context, bool json_mode,
                                        bool from_directive = false);

  // --- Routes ---
  // A pooled connection, or the worker for "daemon_stdio" servers (the pool
  // only when no worker can be reached); the arguments are cleaned to the
  // stored schema and output paths are added to the call's own copy. The
  // phone gate is asked just before the call is sent; the duplicate hold is
  // the caller's (execute_tool_call holds before its hooks). The limit of
  // tool_timeout_for bounds the wait: at the limit the request is cancelled
  // and the call fails "Tool {} timed out after {}ms". A result whose
  // "isError" is true fails with tool_error_text.
  Result<nlohmann::json> call_tool(std::string_view server, std::string_view tool,
                                   nlohmann::json arguments);
  // A server that needs a session: the arguments are always filled from
  // the query (stored rules loaded, the tool's stored schema) ...
  Result<nlohmann::json> session_arguments(std::string_view server, std::string_view tool,
                                           std::string_view query);
  // ... and, after the guards of execute_tool_call, the call runs through
  // the session manager: a session found or created, `call_with_session`
  // (the phone gate asked just before it is sent). The outcome is the
  // tool's result and the arguments as sent.
  Result<CallOutcome> call_tool_with_session(std::string_view server, std::string_view tool,
                                             const nlohmann::json& session_config,
                                             nlohmann::json arguments);

  // --- Arguments ---
  // The server's stored parameter rules into the engine.
  Result<void> load_parameter_rules(std::string_view server);
  // The arguments cleaned and converted to the types of the stored schema.
  Result<nlohmann::json> clean_and_convert(std::string_view server, std::string_view tool,
                                           nlohmann::json arguments);
  // The JSON form of a sentence's context that argument filling reads.
  static nlohmann::json build_execution_context(const ExecutionContext& context);

  // --- The intent stage (a sentence through the stored intent mappings) ---
  // The answer text and the tool calls the sentence ran.
  using IntentAnswer = std::pair<std::string, std::vector<ToolExecution>>;
  // One sentence to its answer: "log:" notes, intent commands, matched
  // intents phase by phase, or the fallback chat server.
  Result<IntentAnswer> process_intent(std::string_view query, bool json_mode);
  // The stored mappings the sentence matches (never an empty list), or an
  // error whose text is an intent command's answer or "No intent found ...".
  // `read_only`: "add intent" and "remove intent" sentences change nothing.
  Result<std::vector<IntentMatch>> handle_intent_command(std::string_view query, bool read_only = false);
  // Drops the help skill's matches when another skill or a tool matched too.
  static void filter_help_skill(std::vector<IntentMatch>& matches);
  // The output with the agent's next step appended when a session-opening
  // tool ran (and `.orv/workspace/agent_next_steps.json` written).
  std::string write_agent_next_steps(std::string output, const std::vector<ToolExecution>& executions);
  // A tool result's text with a note for each image file it names.
  static std::string annotate_image_results(std::string_view text, std::string_view heading);

  // --- The query entry (one sentence, with skills and directives) ---
  struct QueryOptions {
    std::optional<std::string> memory_active_scope;
    std::optional<std::string> memory_active_project;
    bool clean = false;                 // tool results without decoration
    bool skip_memory_prefetch = false;  // the caller injected memories already
  };
  // "/skill", "[NO_SKILLS]", keyword and semantic routing, the chosen
  // intents with their directive chain, one composed answer and its record.
  Result<IntentAnswer> process_query(std::string_view query, const QueryOptions& options);
  // Runs one routed intent through the guarded call and reads its
  // directive and shareable context. `from_directive` as execute_tool_call.
  Result<IntentOutcome> run_intent(const std::optional<std::string>& tool_parameters, std::string_view server,
                                   std::string_view tool, std::string_view query,
                                   const ExecutionContextPtr& context, bool clean,
                                   bool from_directive = false);
  // Intents for a sentence from the stored intent embeddings, best first.
  Result<std::vector<IntentMatch>> semantic_intent_candidates(std::string_view query);

  // --- State ---
  const std::shared_ptr<db::Database>& db() const { return db_; }
  const std::shared_ptr<connection_pool::ConnectionPool>& connection_pool() const { return pool_; }
  const SharedEnginePtr& parameter_engine() const { return engine_; }
  conversations::ConversationRecorder* conversation_recorder() const { return recorder_.get(); }
  conversations::UsageTracker* usage_tracker() const { return usage_.get(); }
  const std::shared_ptr<db::Database>& memory_db() const { return memory_db_; }
  const std::filesystem::path& project_root() const { return project_root_; }
  // Set at the start of every query from its skip-memory-prefetch argument.
  std::atomic<bool> caller_injected_memories{false};

  // The hook engine, for exclusive use while the lock is held.
  std::mutex& hook_mutex() { return hook_mutex_; }
  hook_engine::HookEngine& hook_engine() { return *hooks_; }

 private:
  BrainLoader() = default;
  static std::shared_ptr<BrainLoader> build(std::shared_ptr<db::Database> db, SharedEnginePtr engine,
                                            std::filesystem::path project_root,
                                            std::shared_ptr<connection_pool::ConnectionPool> pool);
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<connection_pool::ConnectionPool> pool_;
  SharedEnginePtr engine_;
  std::mutex hook_mutex_;
  std::unique_ptr<hook_engine::HookEngine> hooks_;
  std::unique_ptr<conversations::ConversationRecorder> recorder_;
  std::unique_ptr<conversations::UsageTracker> usage_;
  std::shared_ptr<db::Database> memory_db_;
  std::filesystem::path project_root_;
};

using BrainLoaderPtr = std::shared_ptr<BrainLoader>;

// The tool's stored input schema: the empty object when the tool has no
// catalogue row, no schema or one that is not JSON; a database error else.
Result<nlohmann::json> stored_input_schema(db::Database& db, std::string_view server, std::string_view tool);

// The time limit of one call of a tool: its stored `tools.timeout_seconds`
// when above 0; none for a stored 0 (the transport's own limit applies);
// without a readable stored value 30 s for a tool whose name contains
// "audit" or a server whose name contains "figma" or "chrome-devtools",
// 60 s for one containing "stackoverflow-mcp", else 10 s (names compared
// lower-cased).
std::optional<std::chrono::milliseconds> tool_timeout_for(BrainLoader& loader,
                                                          std::string_view server,
                                                          std::string_view tool);

// The error text of a tool result whose "isError" is the boolean true (none
// otherwise): the first content item's "text" ("Unknown error" when there
// is none), else the "message" of "structuredContent" ("Unknown error"),
// else "Tool execution failed (isError: true)". Every route applies it.
std::optional<std::string> tool_error_text(const nlohmann::json& result);

// The worker route of a "daemon_stdio" server; blocks until the worker
// answers or its limit passes. The error's code tells a worker that could
// not be reached (the caller may use the pool) from one that took the call.
Result<nlohmann::json> call_tool_via_worker(BrainLoader& loader, std::string_view server,
                                            std::string_view tool, const nlohmann::json& arguments,
                                            std::optional<std::chrono::milliseconds> limit);

// The session id of a `create_session` or `list_sessions` answer.
Result<std::string> extract_session_id(const nlohmann::json& result);
// The text of an MCP tool result: "text" of the first element of "content",
// else the same inside "result".
std::optional<std::string> tool_result_text(const nlohmann::json& result);
// None for an absent, empty, "null" or "undefined" text.
std::optional<std::string> non_null_str(const std::optional<std::string>& text);

}  // namespace orv::brain_loader
