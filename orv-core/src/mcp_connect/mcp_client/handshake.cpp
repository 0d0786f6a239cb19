// The initialize handshake; see handshake.h.
#include "mcp_client/handshake.h"

#include <fmt/format.h>

#include "mcp_client/debug_log.h"
#include "util/json_instances.h"
#include "util/jsonrpc.h"

namespace orv::mcp_client {

namespace {

using json = nlohmann::json;

}  // namespace

// The doubled braces are needed: a list of key and value pairs becomes an object, while a single
// {"listChanged", true} would become a two-element array.
json initialize_params(std::string_view version) {
  return json{{"capabilities", {{"roots", {{"listChanged", true}}}}},
              {"clientInfo", {{"name", "orv-core"}, {"version", "1.0.0"}}},
              {"protocolVersion", std::string(version)}};
}

json initialized_notification() { return util::jsonrpc::notification("notifications/initialized"); }

json make_request(std::int64_t id, std::string_view method, const json& params) {
  return util::jsonrpc::request(id, method, params);
}

// A saved version is not skipped in the later loop: with "2025-03-26" saved and refused, the order
// is 2025-03-26, 2025-11-25, 2025-06-18, 2025-03-26, 2024-11-05. `version_out` is written only on
// success, so after a failure it keeps the caller's value.
Result<json> negotiate(const std::optional<std::string>& saved,
                       const std::function<Result<json>(std::string_view)>& attempt, std::string& version_out,
                       const std::function<bool(const Error&)>& moves_on) {
  // Without a `moves_on` no failure is final, and every version gets its turn.
  auto final_failure = [&](const Error& e) { return moves_on && !moves_on(e); };
  if (saved) {
    debug_line(fmt::format("🔌 Trying cached protocol version: {}", *saved));
    auto r = attempt(*saved);
    if (r) {
      version_out = *saved;
      return r;
    }
    if (final_failure(r.error())) return fail(r.error());
    debug_line(fmt::format("⚠️  Cached version {} failed: {}, trying fallback versions...", *saved,
                           r.error().message()));
  }
  for (std::size_t i = 0; i < PROTOCOL_VERSIONS.size(); ++i) {
    std::string version(PROTOCOL_VERSIONS[i]);
    debug_line(fmt::format("🔌 Trying MCP protocol version: {}", version));
    auto r = attempt(version);
    if (r) {
      debug_line(fmt::format("✅ Connected using {} protocol version: {}", i == 0 ? "default" : "fallback",
                             version));
      version_out = version;
      return r;
    }
    // The last version's error is the one returned; earlier ones survive at most in the debug
    // lines.
    if (i + 1 == PROTOCOL_VERSIONS.size() || final_failure(r.error())) return fail(r.error());
    debug_line(fmt::format("⚠️  Protocol version {} failed, trying next...", version));
  }
  // Reached only if PROTOCOL_VERSIONS were empty, since the last pass of the loop returns either
  // way.
  return fail("no protocol version to offer");
}

}  // namespace orv::mcp_client
