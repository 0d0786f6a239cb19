// The heartbeat's gateway posts; see heartbeat_post.h.
#include "scheduler/heartbeat_post.h"

#include <fmt/format.h>

#include "net/http_status.h"
#include "scheduler/gateway_endpoints.h"
#include "scheduler/gateway_turn.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::scheduler {

namespace {

using json = nlohmann::json;

// Builds the two JSON bodies sent to the heartbeat path and turns a briefing's answer into a reply
// string or an error. A briefing gets its time-out from the environment, is posted, and its answer
// then passes checks in a fixed order: setup, transport, status, JSON, field. The pulse shares the
// path and the conversation but has a fixed limit and discards its result.
constexpr std::string_view kConversation = "orv-heartbeat";

// With the replace handler, invalid UTF-8 in a string becomes U+FFFD instead of making `dump`
// throw, so a prompt with broken bytes can still be sent.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::uint64_t heartbeat_timeout_secs() {
  return gateway_turn_timeout_secs("ORV_GATEWAY_HEARTBEAT_CLI_TIMEOUT_MS", 240000,
                                   "ORV_HEARTBEAT_TIMEOUT_SECS");
}

std::string heartbeat_body(std::string_view prompt, std::uint32_t max_tokens,
                           std::uint32_t max_tool_rounds, std::int64_t run_count) {
  json body = json::object();
  body["message"] = std::string(prompt);
  body["conversationId"] = kConversation;
  body["source"] = "heartbeat";
  body["senderName"] = "orv Heartbeat";
  body["maxTokens"] = max_tokens;
  body["maxToolRounds"] = max_tool_rounds;
  body["runCount"] = run_count;
  return dump(body);
}

Result<std::string> post_heartbeat(std::string_view base_url,
                                   const std::optional<std::string>& secret,
                                   std::string_view prompt, std::uint32_t max_tokens,
                                   std::uint32_t max_tool_rounds, std::int64_t run_count) {
  const std::uint64_t timeout = heartbeat_timeout_secs();
  GatewayReply reply =
      post_gateway(base_url, gateway_path::heartbeat,
                   heartbeat_body(prompt, max_tokens, max_tool_rounds, run_count), secret, timeout);
  const net::HttpResponse& r = reply.response;
  // Tested ahead of `ok()`, so the client's own message goes back without the context that the
  // next check adds.
  if (r.failure == net::HttpFailure::Setup) return fail(r.message);
  if (!r.ok()) return fail(Error(r.message).context("heartbeat POST to gateway failed"));
  if (r.status() < 200 || r.status() > 299)
    return fail(fmt::format("gateway returned {}: {}", net::status_text(r.status()), r.body));
  auto parsed = util::parse_json(r.body);
  if (!parsed)
    return fail(Error(parsed.error()).context("failed to parse gateway heartbeat response"));
  // Valid JSON of another shape is no error: `[1]`, or a `response` of 42, falls through to the
  // empty string. The type tests also keep `find` and `get` away from values they do not fit.
  if (parsed->is_object())
    if (auto it = parsed->find("response"); it != parsed->end() && it->is_string())
      return it->get<std::string>();
  return std::string();
}

void post_heartbeat_pulse(std::string_view text, std::string_view base_url,
                          const std::optional<std::string>& secret) {
  json body = json::object();
  body["message"] = std::string(text);
  body["conversationId"] = kConversation;
  body["isPulse"] = true;
  (void)post_gateway(base_url, gateway_path::heartbeat, dump(body), secret, 10);
}

}  // namespace orv::scheduler
