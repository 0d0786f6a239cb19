// Result delivery; see delivery.h.
#include "scheduler/delivery.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "net/http_status.h"
#include "config/memory_config.h"
#include "db/database.h"
#include "gateway/base_url.h"
#include "mcp_call/tool_call.h"
#include "project/root.h"
#include "scheduler/gateway_endpoints.h"
#include "scheduler/inbox.h"
#include "scheduler/run_records.h"
#include "sqlite/sqlite.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

using json = nlohmann::json;

constexpr std::int64_t kRelayDays = 30;
constexpr std::int64_t kHistoryRuns = 40;
constexpr std::uint64_t kNotifySecs = 30;
constexpr std::size_t kDetailChars = 200;

// The variables that put a tool call under a phone conversation's gate; a
// reminder's call is never gated.
const std::vector<std::string> kGateVariables = {"ORV_CONVERSATION_SCOPE", "ORV_PHONE_GATE_URL",
                                                 "ORV_PHONE_GATE_TOKEN"};

std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

bool chat_word(std::string_view word) {
  return std::find(std::begin(kChatChannels), std::end(kChatChannels), word) !=
         std::end(kChatChannels);
}

// A recorded label as a chat target, when it names one.
std::optional<DeliveryTarget> chat_target(std::string_view label) {
  const auto colon = label.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string word = util::to_lower(util::trim(label.substr(0, colon)));
  const std::string recipient(util::trim(label.substr(colon + 1)));
  if (recipient.empty() || !chat_word(word)) return std::nullopt;
  if (word == "slack") return DeliveryTarget::slack(recipient);
  return DeliveryTarget::chat(word, recipient);
}

Result<std::string> call_tool(const DeliveryTarget& target, std::string_view server,
                              std::string_view tool, const json& args,
                              const DeliveryRoute& route) {
  const std::filesystem::path program = route.program.empty() ? "orv-core" : route.program;
  mcp_call::ToolCallOptions options;
  options.time_limit_secs = route.time_limit_secs;
  options.unset_env = kGateVariables;
  auto ran = mcp_call::run_tool_call(program, route.root, server, tool, compact(args), options);
  if (!ran)
    return fail(ran.error().context(
        fmt::format("spawn {} call {} {}", program.string(), server, tool)));
  if (ran->timed_out)
    return fail(fmt::format("{}::{} failed: timed out after {}s", server, tool, ran->limit_secs));
  if (!ran->success) {
    const std::string err = util::to_valid_utf8(ran->err);
    return fail(fmt::format("{}::{} failed: {}", server, tool,
                            util::first_chars(util::trim(err), kDetailChars)));
  }
  return target.label();
}

Result<std::string> notify_relay(std::string_view text, const DeliveryRoute& route) {
  const json body = {{"text", std::string(text)}};
  const GatewayReply reply =
      post_gateway(gateway::base_url(project::Root{route.root}), gateway_path::notify,
                   compact(body), scheduler_secret(), kNotifySecs);
  const net::HttpResponse& r = reply.response;
  if (r.failure == net::HttpFailure::Setup) return fail(Error(r.message).context("notify client"));
  if (!r.ok()) return fail(Error(r.message).context("gateway /chat/notify unreachable"));
  if (r.status() < 200 || r.status() > 299)
    return fail(fmt::format("gateway /chat/notify answered {}", net::status_text(r.status())));
  json answer;
  if (auto parsed = util::parse_json(r.body)) answer = std::move(*parsed);
  if (answer.is_object()) {
    if (auto it = answer.find("delivered"); it != answer.end() && it->is_boolean() && it->get<bool>())
      return DeliveryTarget::phone_relay().label();
  }
  std::string reason = "not delivered";
  if (answer.is_object())
    if (auto it = answer.find("reason"); it != answer.end() && it->is_string())
      reason = it->get<std::string>();
  return fail(fmt::format("phone not reached ({})", reason));
}

}  // namespace

std::string DeliveryTarget::label() const {
  switch (kind) {
    case Kind::Channel: return fmt::format("{}:{}", channel, recipient);
    case Kind::Slack: return fmt::format("slack:{}", channel);
    case Kind::PhoneRelay: return "relay:phone";
    case Kind::InApp: break;
  }
  return fmt::format("inapp:{}", principal);
}

std::optional<std::string> latest_user_principal() {
  const std::filesystem::path path = config::memory_config::gateway_db_path();
  if (path.empty()) return std::nullopt;
  auto conn = sqlite::Connection::open_read_only(path.string());
  if (!conn) return std::nullopt;
  conn->set_busy_timeout(5000);
  auto principal = conn->query_optional_text(
      "SELECT principal_id FROM gateway_messages WHERE role='user' AND principal_id LIKE "
      "'principal:%' ORDER BY id DESC LIMIT 1");
  if (!principal) return std::nullopt;
  return *principal;
}

DeliveryTarget choose_delivery_target(db::Database& core,
                                      const std::optional<std::string>& principal) {
  if (auto relay = core.target_delivered_within_days("relay:phone", kRelayDays); relay && *relay)
    return DeliveryTarget::phone_relay();
  if (auto history = recent_delivery_targets(core, kHistoryRuns)) {
    for (const auto& label : *history)
      if (auto target = chat_target(label)) return *target;
  }
  return DeliveryTarget::in_app(principal.value_or("owner"));
}

Result<std::string> deliver(const DeliveryTarget& target, std::string_view text,
                            const DeliveryRoute& route) {
  switch (target.kind) {
    case DeliveryTarget::Kind::Channel:
      return call_tool(target, "orv-channels", "channel_send",
                       {{"channel", target.channel},
                        {"recipient", target.recipient},
                        {"message", std::string(text)}},
                       route);
    case DeliveryTarget::Kind::Slack:
      return call_tool(target, "slack", "slack_send_message",
                       {{"channel", target.channel}, {"text", std::string(text)}}, route);
    case DeliveryTarget::Kind::PhoneRelay:
      return notify_relay(text, route);
    case DeliveryTarget::Kind::InApp:
      break;
  }
  if (auto inserted = insert_inbox_item(target.principal, text); !inserted)
    return fail(inserted.error());
  return target.label();
}

}  // namespace orv::scheduler
