// The phone gate check: configuration from the environment, the one POST to
// the gate and the reading of its answer.
#include "text_gate/text_gate.h"

#include <memory>

#include <fmt/format.h>

#include "config/json_record.h"
#include "net/curl_easy.h"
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

// Last guard before the request leaves: the connection must have reached a
// loopback address, whatever a resolver made of the host name.
int require_loopback_peer(void*, char* primary_ip, char*, int, int) {
  const std::string_view ip = primary_ip ? primary_ip : "";
  const bool loopback = ip.starts_with("127.") || ip == "::1" || ip.starts_with("::ffff:127.");
  return loopback ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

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
  net::curl_global_once();
  const net::CurlEasy easy(curl_easy_init());
  if (!easy) return cannot_check;
  CURL* h = easy.get();

  curl_slist* raw = nullptr;
  for (const std::string& line : {std::string("Content-Type: application/json"),
                                  "X-Orv-Phone-Gate: " + target.token, std::string("Expect:")}) {
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (!next) {
      curl_slist_free_all(raw);
      return cannot_check;
    }
    raw = next;
  }
  const net::CurlList headers(raw);

  const std::string body = request_body(server, tool, args);
  std::string answer;
  bool ok = true;
  auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(h, opt, value) == CURLE_OK; };
  set(CURLOPT_URL, target.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // The token goes to this computer only: no proxy may relay it and no
  // redirect may carry the request elsewhere.
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PREREQFUNCTION, &require_loopback_peer);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, body.data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_WRITEFUNCTION, &net::curl_append_body);
  set(CURLOPT_WRITEDATA, &answer);
  if (!ok) return cannot_check;

  if (curl_easy_perform(h) != CURLE_OK) return cannot_check;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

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
