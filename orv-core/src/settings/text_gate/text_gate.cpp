// The phone gate check: configuration from the environment, the one POST to
// the gate and the reading of its answer.
#include "text_gate/text_gate.h"

#include <memory>

#include <fmt/format.h>

#include "config/json_record.h"
#include "net/http_client.h"
#include "text_gate/gate_url.h"
#include "util/env.h"
#include "util/json_instances.h"

namespace orv::text_gate {
namespace {

using nlohmann::json;

// The gate's answer, an object. A member of the wrong type is ignored rather
// than an error, so both are kept as any value: only an `allow` of true lets
// the call through, and only a text `reason` is shown.
struct GateReply {
  static constexpr std::string_view kName = "GateReply";
  static constexpr bool kTableOnly = true;
  json allow;
  json reason;
  void fields(auto& f) {
    f("allow", allow);
    f("reason", reason);
  }
};

std::string request_body(std::string_view server, std::string_view tool, std::string_view args) {
  const json body = {
      {"tool_name", "OrvCoreCall"},
      {"tool_input", {{"args", std::string(args)}, {"server", std::string(server)}, {"tool", std::string(tool)}}},
  };
  // Text that is not UTF-8 is carried with replacement characters rather
  // than failing the check.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool usable_in_header(std::string_view token) {
  return token.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string gate_said_no_refusal(long status) {
  return fmt::format("Phone security: not run (gate answered {}). Do not retry.", status);
}

GateConfig phone_gate_config(std::optional<std::string_view> scope, std::optional<std::string_view> url,
                             std::optional<std::string_view> token) {
  if (scope != kPhoneScope) return NoGate{};
  if (!url || url->empty() || !token || token->empty()) return GateRefusal{std::string(kCannotCheckRefusal)};
  auto local = loopback_gate_url(*url);
  if (!local) return GateRefusal{std::string(kNotLocalRefusal)};
  return GateTarget{std::move(*local), std::string(*token)};
}

std::optional<std::string> ask_phone_gate(const GateTarget& target, std::string_view server, std::string_view tool,
                                          std::string_view args, std::chrono::milliseconds timeout) {
  const std::string cannot_check(kCannotCheckRefusal);
  if (!usable_in_header(target.token)) return cannot_check;
  net::HttpRequest request;
  request.method = "POST";
  request.url = target.url;
  request.headers = {{"Content-Type", "application/json"}, {"X-Orv-Phone-Gate", target.token}};
  request.no_expect_continue = true;
  request.body = request_body(server, tool, args);
  // The token goes to this computer only: no proxy may relay it, no
  // redirect may carry the request elsewhere, and the connection must have
  // reached a loopback address whatever a resolver made of the host name.
  net::HttpPolicy policy;
  policy.total_timeout = timeout;
  policy.proxy = net::HttpPolicy::Proxy::None;
  policy.loopback_peer_only = true;
  const net::HttpResponse reply_of_gate = net::http_send(request, policy);
  if (!reply_of_gate.ok()) return cannot_check;
  const long status = reply_of_gate.status();
  const std::string& answer = reply_of_gate.body;

  if (const auto reply = config::json_record::read_text<GateReply>(answer)) {
    if (status >= 200 && status <= 299 && reply->allow.is_boolean() && reply->allow.get<bool>())
      return std::nullopt;
    if (reply->reason.is_string()) return reply->reason.get<std::string>();
  }
  return gate_said_no_refusal(status);
}

std::optional<std::string> check_phone_gate(std::string_view server, std::string_view tool, std::string_view args) {
  const auto scope = env::get("ORV_CONVERSATION_SCOPE");
  const auto url = env::get("ORV_PHONE_GATE_URL");
  const auto token = env::get("ORV_PHONE_GATE_TOKEN");
  auto view = [](const std::optional<std::string>& v) {
    return v ? std::optional<std::string_view>(*v) : std::nullopt;
  };
  const GateConfig config = phone_gate_config(view(scope), view(url), view(token));
  if (std::holds_alternative<NoGate>(config)) return std::nullopt;
  if (const auto* refusal = std::get_if<GateRefusal>(&config)) return refusal->text;
  return ask_phone_gate(std::get<GateTarget>(config), server, tool, args, std::chrono::seconds(30));
}

}  // namespace orv::text_gate
