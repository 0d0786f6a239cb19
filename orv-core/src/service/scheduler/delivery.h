// Where a text the scheduler owes the person goes, and taking it there: the
// phone relay of the gateway, a chat channel, Slack, or the console's in-app
// inbox. The target follows where earlier runs reached the person. Lookups
// never fail (a failed one falls through to the inbox); a delivery that
// fails says why, and the caller decides whether to fall back. Blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::scheduler {

// The ten words of a chat-channel label ("{channel}:{recipient}").
inline constexpr std::string_view kChatChannels[] = {
    "web", "slack", "teams", "voice", "signal", "discord", "telegram", "whatsapp", "imessage",
    "googlechat"};

struct DeliveryTarget {
  enum class Kind { Channel, Slack, PhoneRelay, InApp };
  Kind kind = Kind::InApp;
  // Channel: the lower-case chat word; Slack: the Slack channel.
  std::string channel = {};
  std::string recipient = {};  // Channel only
  std::string principal = {};  // InApp only

  static DeliveryTarget chat(std::string channel, std::string recipient) {
    return {Kind::Channel, std::move(channel), std::move(recipient), {}};
  }
  static DeliveryTarget slack(std::string channel) { return {Kind::Slack, std::move(channel), {}, {}}; }
  static DeliveryTarget phone_relay() { return {Kind::PhoneRelay, {}, {}, {}}; }
  static DeliveryTarget in_app(std::string principal) {
    return {Kind::InApp, {}, {}, std::move(principal)};
  }

  // What a run records as delivered_to: "{channel}:{recipient}",
  // "slack:{channel}", "relay:phone" or "inapp:{principal}".
  std::string label() const;

  friend bool operator==(const DeliveryTarget&, const DeliveryTarget&) = default;
};

// The newest "principal:…" id of a user message in the gateway console's
// database, read on a read-only connection of its own; nothing when the
// file, the table or a row is missing.
std::optional<std::string> latest_user_principal();

// The phone relay when a run reached it within 30 days; else the newest of
// the last 40 delivered labels naming a chat channel and a recipient; else
// the inbox of `principal` ("owner" without one).
DeliveryTarget choose_delivery_target(db::Database& core, const std::optional<std::string>& principal);

// What a delivery needs from its caller: the project (for the gateway's
// address), the program whose `call` reaches a chat server, and the limit
// of that child in seconds.
struct DeliveryRoute {
  std::filesystem::path root;
  std::filesystem::path program;  // empty: "orv-core" from the search path
  std::uint64_t time_limit_secs = 300;
};

// Delivers `text` to `target`; the target's label on success. The error
// says what failed: "notify client", "gateway /chat/notify unreachable",
// "gateway /chat/notify answered {status}", "phone not reached ({reason})",
// "spawn {program} call {server} {tool}", "{server}::{tool} failed: {detail}",
// or an inbox error (inbox.h). Nothing is retried and nothing falls back.
Result<std::string> deliver(const DeliveryTarget& target, std::string_view text,
                            const DeliveryRoute& route);

}  // namespace orv::scheduler
