#include "tool_call/session_calls.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "mcp_client/universal_client.h"
#include "tool_call/browser_gate.h"
#include "tool_call/egress_audit.h"

namespace orv::tool_call {

std::optional<std::string> args_digest(db::Database& db,
                                       const std::optional<nlohmann::json>& arguments) {
  // Read on every digest: the salt is never kept in memory.
  auto salt = arg_salt(db);
  return salted_args_digest(salt ? *salt : std::nullopt, arguments).digest;
}

std::string_view session_call_status(const nlohmann::json& value) {
  if (!value.is_object()) return "ok";
  auto error = value.find("error");
  bool has_error = error != value.end() && !error->is_null();
  const nlohmann::json* is_error = nullptr;
  if (auto it = value.find("isError"); it != value.end()) {
    is_error = &*it;
  } else if (auto result = value.find("result"); result != value.end() && result->is_object()) {
    if (auto nested = result->find("isError"); nested != result->end()) is_error = &*nested;
  }
  if (is_error && is_error->is_boolean() && is_error->get<bool>()) return "error";
  return has_error ? "error" : "ok";
}

std::string cut_error_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // Back over continuation bytes (10xxxxxx) to the lead byte of the
  // character the cut falls in, so that character is left out whole.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

void record_session_call(db::Database& db, std::string_view server_name,
                         std::string_view tool_name, const std::optional<std::string>& digest,
                         const Result<nlohmann::json>& outcome, unsigned __int128 elapsed_ms) {
  std::string status;
  std::optional<std::string> message;
  if (outcome) {
    status = std::string(session_call_status(*outcome));
  } else {
    status = "error";
    message = cut_error_text(outcome.error().chain(), kSessionErrorLimit);
  }
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  auto duration = static_cast<std::int64_t>(elapsed_ms > kMax ? kMax : elapsed_ms);
  db.with([&](auto& c) {
    // The log never fails the call it records.
    (void)c.execute(
        "INSERT INTO mcp_session_calls (session_id, tool_name, arguments, response_status, "
        "duration_ms, error_message) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        server_name, tool_name, digest, status, duration, message);
  });
}

namespace {

// The tool's own limit when it has one and the server is a child over
// stdio; remote transports keep their own limit. A failed lookup is no limit.
std::optional<std::chrono::milliseconds> tool_limit(mcp_client::UniversalMCPClient& client,
                                                    db::Database& db, std::string_view tool_name) {
  if (client.kind() != mcp_client::ConnectionKind::Stdio) return std::nullopt;
  auto seconds = db.get_tool_timeout(client.server_name(), tool_name);
  if (!seconds || !*seconds || **seconds <= 0) return std::nullopt;
  // The wait ends at a point of the steady clock, counted in nanoseconds:
  // a stored count beyond a quarter of their range (some 73 years) waits
  // that long instead of overflowing.
  constexpr std::int64_t kMostSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count() / 4;
  return std::chrono::milliseconds(std::min(**seconds, kMostSeconds) * 1000);
}

}  // namespace

namespace {

// `limit` unset: the tool's stored limit.
Result<nlohmann::json> audited(mcp_client::UniversalMCPClient& client, std::string_view tool_name,
                               const nlohmann::json& arguments, std::optional<std::chrono::milliseconds> given) {
  if (auto refusal = browser_gate_refusal(client.server_name(), tool_name)) {
    return fail(*refusal);
  }
  const std::shared_ptr<db::Database> db = client.database();
  if (!db) return client.call_tool(tool_name, arguments, given);

  const auto limit = given ? given : tool_limit(client, *db, tool_name);
  const auto digest = args_digest(*db, arguments.is_null() ? std::nullopt
                                                            : std::optional<nlohmann::json>(arguments));
  const auto started = std::chrono::steady_clock::now();
  auto outcome = client.call_tool(tool_name, arguments, limit);
  const auto elapsed = duration_millis(std::chrono::steady_clock::now() - started);
  record_session_call(*db, client.server_name(), tool_name, digest, outcome, elapsed);
  return outcome;
}

}  // namespace

Result<nlohmann::json> call_tool_audited(mcp_client::UniversalMCPClient& client, std::string_view tool_name,
                                         const nlohmann::json& arguments) {
  return audited(client, tool_name, arguments, std::nullopt);
}

Result<nlohmann::json> call_tool_audited(mcp_client::UniversalMCPClient& client, std::string_view tool_name,
                                         const nlohmann::json& arguments, std::chrono::milliseconds limit) {
  return audited(client, tool_name, arguments, limit);
}

}  // namespace orv::tool_call
