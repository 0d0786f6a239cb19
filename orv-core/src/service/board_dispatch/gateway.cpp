// The board's two calls of the gateway's HTTP API: the task hand-off and the
// JSON DELETE of the `lenses` command.
#include "board_dispatch/gateway.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "gateway/base_url.h"
#include "net/http_client.h"
#include "net/http_status.h"

namespace orv::board::dispatcher {

namespace {

// Builds the hand-off POST, sends it and turns the reply into a typed record or an error; a JSON
// DELETE shares the same transport policy. gateway_dispatch checks the HTTP status before it
// parses the body. A refusal inside a 2xx answer still comes back as a success, so
// gateway_rejection has to be applied to the record afterwards. The DELETE path ignores the status
// and decides on the body's "ok" alone.
constexpr std::string_view kBoardTaskPath = "/chat/board-task";
constexpr std::chrono::seconds kDeleteTimeout{30};

// A gateway may sit anywhere, but its answer is never a detour: no redirect
// is followed, and a gateway on loopback is reached directly.
net::HttpPolicy gateway_policy(std::chrono::milliseconds total) {
  net::HttpPolicy policy;
  policy.total_timeout = total;
  // With no redirect allowed, a 302 comes back as a plain answer and gateway_dispatch reports it
  // as a status error.
  policy.max_redirects = 0;
  policy.proxy = net::HttpPolicy::Proxy::EnvironmentExceptLoopback;
  return policy;
}

// "<code> <reason>", with "<unknown status code>" for a code without one.
std::string status_with_reason(long status) {
  const std::string_view phrase = net::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

// Absent and null both give a success holding an empty optional; a wrong type gives a failure.
// Test the Result first, then the optional inside it.
Result<std::optional<std::string>> optional_text(const nlohmann::json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return fail(fmt::format("invalid type for `{}`: expected a string or null", name));
  return it->get<std::string>();
}

}  // namespace

Result<GatewayTaskResponse> parse_gateway_task_response(std::string_view body) {
  // The false turns exceptions off, so malformed text yields a discarded value instead of a throw.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return fail("the answer is not valid JSON");
  if (!doc.is_object()) return fail("invalid type: expected a JSON object");
  GatewayTaskResponse out;
  struct Field {
    const char* name;
    std::optional<std::string> GatewayTaskResponse::*member;
  };
  // The pointers to members let one loop fill the text fields. The first wrong type ends the
  // parse, so {"taskId":5} gives no record at all.
  for (const Field& f : {Field{"taskId", &GatewayTaskResponse::task_id}, Field{"runId", &GatewayTaskResponse::run_id},
                         Field{"conversationId", &GatewayTaskResponse::conversation_id},
                         Field{"response", &GatewayTaskResponse::response},
                         Field{"error", &GatewayTaskResponse::error}}) {
    auto v = optional_text(doc, f.name);
    if (!v) return fail(v.error());
    out.*f.member = std::move(*v);
  }
  if (auto it = doc.find("accepted"); it != doc.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("invalid type for `accepted`: expected a boolean or null");
    out.accepted = it->get<bool>();
  }
  return out;
}

std::optional<std::string> gateway_rejection(const GatewayTaskResponse& response) {
  // Presence counts, not content: {"accepted":true,"error":""} is a rejection with an empty text,
  // so callers must test the optional and not the text's length.
  if (response.error) return *response.error;
  // An empty optional does not equal false, so an answer without "accepted" passes. Writing
  // !response.accepted would reject it.
  if (response.accepted == false) return std::string("gateway rejected task (accepted=false)");
  return std::nullopt;
}

std::string gateway_request_body(std::string_view task_id, std::string_view run_id,
                                 std::optional<std::uint32_t> max_tokens,
                                 std::optional<std::uint32_t> max_tool_rounds) {
  // ordered_json keeps insertion order; plain json would sort the keys and put "maxTokens" first.
  nlohmann::ordered_json body;
  body["taskId"] = task_id;
  body["runId"] = run_id;
  // Tests presence, so a limit of 0 is still sent.
  if (max_tokens) body["maxTokens"] = *max_tokens;
  if (max_tool_rounds) body["maxToolRounds"] = *max_tool_rounds;
  return body.dump();
}

Result<GatewayTaskResponse> gateway_dispatch(std::string_view base_url, std::string_view secret,
                                             std::string_view task_id, std::string_view run_id,
                                             std::optional<std::uint32_t> max_tokens,
                                             std::optional<std::uint32_t> max_tool_rounds,
                                             std::uint64_t timeout_secs) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::string(base_url) + std::string(kBoardTaskPath);
  request.body = gateway_request_body(task_id, run_id, max_tokens, max_tool_rounds);
  request.headers.emplace_back("Content-Type", "application/json");
  if (!secret.empty()) request.headers.emplace_back("X-Scheduler-Secret", std::string(secret));
  request.no_expect_continue = true;
  // A limit past what a millisecond count holds means no practical limit.
  const std::uint64_t capped = std::min<std::uint64_t>(timeout_secs, 1'000'000'000ULL);
  // The cap of 1,000,000,000 s is 10^12 ms, which fits in 64 bits. Uncapped, the largest uint64
  // would turn into -1 in the cast.
  net::HttpResponse answer =
      net::http_send(request, gateway_policy(std::chrono::seconds(static_cast<std::int64_t>(capped))));
  // Tested ahead of the general failure so that its text goes out without the POST prefix.
  if (answer.failure == net::HttpFailure::Setup) return fail(answer.message);
  if (!answer.ok()) return fail(fmt::format("gateway POST /chat/board-task failed: {}", answer.message));
  const long status = answer.status();
  if (status < 200 || status > 299)
    return fail(fmt::format("gateway returned {}: {}", status_with_reason(status), answer.body));
  auto parsed = parse_gateway_task_response(answer.body);
  // chain() flattens the cause into one message here, while the DELETE call keeps context and
  // cause apart.
  if (!parsed) return fail(fmt::format("failed to parse gateway board-task response: {}", parsed.error().chain()));
  return parsed;
}

Result<nlohmann::json> gateway_delete_url(const std::string& url) {
  net::HttpRequest request;
  request.method = "DELETE";
  request.url = url;
  net::HttpResponse answer = net::http_send(request, gateway_policy(kDeleteTimeout));
  if (answer.failure == net::HttpFailure::Setup) return fail(Error(answer.message).context("build HTTP client"));
  if (!answer.ok()) return fail(Error(answer.message).context("DELETE " + url));
  nlohmann::json doc = nlohmann::json::parse(answer.body, nullptr, false);
  if (doc.is_discarded()) return fail(Error("the answer is not valid JSON").context("decode JSON"));
  // Each test guards the next, since get<bool>() throws on a non-boolean. The text "true"
  // therefore counts as not ok.
  const bool ok = doc.is_object() && doc.contains("ok") && doc["ok"].is_boolean() && doc["ok"].get<bool>();
  if (ok) {
    // contains() tells a missing "data" from a null one: {"ok":true,"data":null} succeeds with
    // JSON null.
    if (!doc.contains("data")) return fail("response missing `data`");
    return doc["data"];
  }
  std::string why = "unknown error";
  if (doc.is_object()) {
    // An "error" that is not text, such as 7, leaves the default wording in place.
    if (auto it = doc.find("error"); it != doc.end() && it->is_string()) why = it->get<std::string>();
  }
  return fail("gateway returned error: " + why);
}

Result<nlohmann::json> gateway_delete(const project::Root& root, std::string_view path) {
  return gateway_delete_url(gateway::base_url(root) + std::string(path));
}

}  // namespace orv::board::dispatcher
