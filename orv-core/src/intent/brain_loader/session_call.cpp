// The route of servers that keep state per session: their tools are called
// through a session-manager server, which opens sessions for them
// ("create_session"), lists them ("list_sessions") and forwards each call
// within one ("call_with_session"). The loader keeps no record of sessions:
// every call asks the manager again and reuses the first active one.
//
// Split in two so the guarded call can run its guards between them: the
// arguments are always generated from the query first (session_arguments),
// and only the call itself goes to the manager (call_tool_with_session).
#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "brain_loader/loader.h"
#include "brain_loader/readers.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/universal_client.h"
#include "output_paths/output_paths.h"
#include "parameter_engine/engine.h"
#include "tool_call/pipeline.h"
#include "tool_call/session_calls.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;

constexpr std::string_view kDefaultManager = "orv-session-manager";
// How long the manager keeps a session it opens for us, in seconds.
constexpr int kSessionLifetimeSeconds = 3600;

std::string compact_or(const json& value, std::string_view otherwise) {
  try {
    return value.dump();
  } catch (const json::exception&) {
    return std::string(otherwise);
  }
}

// What the gate is shown, as on the direct road: text that is not UTF-8
// gets replacement characters rather than failing the call.
std::string gate_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The manager's connection, given back to the pool on every way out: a
// stdio manager keeps its one child across calls.
class ManagerLease {
 public:
  ManagerLease(connection_pool::ConnectionPool& pool, std::string name, mcp_client::UniversalMCPClient client)
      : pool_(pool), name_(std::move(name)), client_(std::move(client)) {}
  ~ManagerLease() {
    if (client_.kind() == mcp_client::ConnectionKind::Stdio) pool_.return_connection(name_, std::move(client_));
  }
  ManagerLease(const ManagerLease&) = delete;
  ManagerLease& operator=(const ManagerLease&) = delete;

  Result<json> call(std::string_view tool, const json& arguments) {
    return tool_call::call_tool_audited(client_, tool, arguments);
  }

 private:
  connection_pool::ConnectionPool& pool_;
  std::string name_;
  mcp_client::UniversalMCPClient client_;
};

// The first active session of the listing, when it has a usable id. Any
// failure on the way only means there is none to reuse.
std::optional<std::string> reusable_session(ManagerLease& manager, std::string_view server) {
  auto listing = manager.call("list_sessions", json{{"server_name", server}});
  if (!listing) return std::nullopt;
  auto text = tool_result_text(*listing);
  if (!text) return std::nullopt;
  auto sessions = util::parse_json(*text);
  if (!sessions || !sessions->is_array()) return std::nullopt;
  for (const json& session : *sessions) {
    if (!session.is_object()) continue;
    auto status = session.find("status");
    if (status == session.end() || !status->is_string() || *status != "active") continue;
    // Only the first active session counts, usable or not.
    return non_null_str(json_session_id(session));
  }
  return std::nullopt;
}

Result<std::string> create_session(ManagerLease& manager, std::string_view server) {
  const json args{{"server_name", server}, {"timeout", kSessionLifetimeSeconds}};
  debug_note(fmt::format("🔍 [Brain Loader] Creating new session for server {}", server));
  debug_note(fmt::format("🔍 [Brain Loader] create_session args: {}", compact_or(args, "invalid json")));
  auto created = manager.call("create_session", args);
  if (!created)
    return fail(fmt::format("Failed to call create_session for server {}: {}", server, created.error().chain()));
  if (debug_enabled()) {
    debug_note(fmt::format("🔍 [Brain Loader] create_session response type: {}", some_member_names(*created)));
    debug_note(fmt::format("🔍 [Brain Loader] create_session response (full): {}", indented_or_invalid(*created)));
    debug_note("🔍 [Brain Loader] Calling extract_session_id...");
  }
  auto id = extract_session_id(*created);
  if (!id)
    return fail(fmt::format("Failed to extract session_id from create_session for server {}. Error: {}. Response:\n{}",
                            server, id.error().chain(), indented_or_invalid(*created)));
  debug_note(fmt::format("✅ [Brain Loader] extract_session_id returned: '{}'", *id));
  debug_note(fmt::format("✅ [Brain Loader] session_id validation passed: '{}'", *id));
  if (util::trim(*id).empty())
    return fail(fmt::format("CRITICAL BUG: extract_session_id returned invalid session_id: '{}' for server {}. This "
                            "should never happen - extraction function must return valid session_id or error.",
                            *id, server));
  debug_note(fmt::format("✅ [Brain Loader] Successfully extracted session_id: {} for server {}", *id, server));
  return id;
}

}  // namespace

Result<void> BrainLoader::load_parameter_rules(std::string_view server) {
  std::lock_guard lock(engine_->mutex);
  auto& engine = *engine_->engine;
  debug_note(fmt::format("🚀 Optimizing parameter engine for server '{}'", server));
  debug_note(fmt::format("🚀 Rules before optimization: {}", engine.rules.size()));
  // The engine keeps what it held when the stored rules cannot be read.
  engine.load_db_rules(*db_, server);
  debug_note(fmt::format("🚀 KISS: Parameter engine optimized for server '{}' with {} rules", server,
                         engine.rules.size()));
  return {};
}

Result<json> BrainLoader::session_arguments(std::string_view server, std::string_view tool, std::string_view query) {
  auto stored_schema = stored_input_schema(*db_, server, tool);
  if (!stored_schema) return std::unexpected(std::move(stored_schema.error()));
  json schema = std::move(*stored_schema);

  if (auto loaded = load_parameter_rules(server); !loaded)
    debug_note(fmt::format("⚠️ Server optimization failed for '{}': {}", server, loaded.error().chain()));

  Result<json> arguments = [&] {
    std::lock_guard lock(engine_->mutex);
    return parameter_engine::generate_parameters(*engine_->engine, server, tool, query, schema);
  }();
  if (!arguments) return arguments;

  if (!project_root_.empty()) {
    if (auto paths = output_paths::inject_output_paths(server, tool, *arguments, schema, project_root_); !paths)
      return std::unexpected(std::move(paths.error()));
  }
  return arguments;
}

Result<CallOutcome> BrainLoader::call_tool_with_session(std::string_view server, std::string_view tool,
                                                        const json& session_config, json arguments) {
  std::string manager_name(kDefaultManager);
  if (session_config.is_object()) {
    if (auto named = session_config.find("session_manager"); named != session_config.end() && named->is_string())
      manager_name = named->get<std::string>();
  }
  debug_note(fmt::format("🔍 [Brain Loader] Using session manager '{}' for server '{}'", manager_name, server));

  auto row = db_->get_server(manager_name);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return fail(fmt::format("Session manager '{}' not found in database", manager_name));
  if (auto launch = util::parse_json((*row)->args);
      !launch || !launch->is_array() ||
      !std::all_of(launch->begin(), launch->end(), [](const json& a) { return a.is_string(); }))
    return fail(launch ? Error(fmt::format("stored arguments of session manager '{}' are not a list of texts",
                                           manager_name))
                       : launch.error());

  // As on the direct road, the gate is asked before anything reaches an
  // outside server: the manager hears nothing of a refused call.
  auto gate = tool_call::check_gate(server, tool, gate_text(arguments));
  if (auto* refusal = std::get_if<std::string>(&gate)) return fail(std::move(*refusal));

  auto client = pool_->get_connection(manager_name);
  if (!client) return std::unexpected(std::move(client.error()));
  ManagerLease manager(*pool_, manager_name, std::move(*client));

  std::string id;
  if (auto reused = reusable_session(manager, server)) {
    id = std::move(*reused);
    debug_note(fmt::format("✅ [Brain Loader] Reusing existing active session: {} for server {}", id, server));
  } else {
    auto created = create_session(manager, server);
    if (!created) return std::unexpected(std::move(created.error()));
    id = std::move(*created);
  }

  debug_note(fmt::format("🔍 [Brain Loader] Final validation - session_id value: '{}'", id));
  debug_note(fmt::format("🔍 [Brain Loader] Pre-call validation - session_id: '{}'", id));
  if (util::trim(id).empty())
    return fail(fmt::format("CRITICAL: Invalid session_id extracted: '{}'. Cannot call tool {} on server {}. This "
                            "indicates a bug in session_id extraction. Response was not properly parsed. Please "
                            "check session manager logs and response format.",
                            id, tool, server));

  json forwarded{{"session_id", id}, {"tool_name", tool}, {"arguments", arguments}};
  if (auto limit = tool_timeout_for(*this, server, tool)) {
    forwarded["timeout_ms"] = limit->count();
    debug_note(fmt::format("🔍 [Brain Loader] Passing timeout_ms={} to session manager for {}::{}", limit->count(),
                           server, tool));
  }
  debug_note(fmt::format("🔍 [Brain Loader] Calling {}::{} via session {} on session manager", server, tool, id));
  debug_note(fmt::format("🔍 [Brain Loader] Session manager args: {}", compact_or(forwarded, "")));

  auto result = manager.call("call_with_session", forwarded);
  if (!result) return std::unexpected(std::move(result.error()));
  // A tool that failed inside its session is a failure here as on every
  // other road, not a success the caller would record as one.
  if (auto failed = tool_error_text(*result)) return fail(std::move(*failed));
  return CallOutcome{std::move(*result), std::move(arguments)};
}

}  // namespace orv::brain_loader
