// What the capture-gap loop reads: the seven-day message and memory figures
// of each gateway capture source, the recent message times of a source, the
// probes of the hosts declared in hosts.toml, and the two text functions its
// findings share (a source's display label, a length of time in words).
// Everything here only reads; each statement holds its handle's lock only
// while it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::hosts {
struct HostRegistry;
}

namespace orv::loops::capture_gap {

// The seven-day figures of one capture source (a conversation source that
// begins with "capture:").
struct CaptureSourceStats {
  std::string source;
  std::int64_t user_msgs = 0;
  std::int64_t assistant_msgs = 0;
  std::int64_t chunks_7d = 0;  // memory chunks of scope `source`, 0 when none
  friend bool operator==(const CaptureSourceStats&, const CaptureSourceStats&) = default;
};

// Whether a host's transport shows that it is set up.
enum class ConfigSignal { Yes, No, Unknown };

// What the loop knows of one declared, stable host.
struct HostProbe {
  std::string host;       // its id in hosts.toml
  std::string transport;  // "hook", "gateway", "mcp", "extension" or "none"
  std::string status;     // "planned", "stable" or "unsupported"
  std::int64_t conversations = 0;  // 0 when the count fails
  std::int64_t install_age_d = 0;  // 0 when unknown
  ConfigSignal config_signal = ConfigSignal::Unknown;
  friend bool operator==(const HostProbe&, const HostProbe&) = default;
};

// One row of the seven-day message counts.
struct MessageCount {
  std::string source;
  std::int64_t user = 0;
  std::int64_t assistant = 0;
  friend bool operator==(const MessageCount&, const MessageCount&) = default;
};

// Messages of the last 7 days per capture source (deleted conversations left
// out), in the statement's row order; a source without such a message has
// no row.
Result<std::vector<MessageCount>> capture_message_counts(db::Database& gateway);

// Memory chunks of the last 7 days per scope, for the given scopes only (one
// bound value each).
Result<std::unordered_map<std::string, std::int64_t>> memory_counts_by_scope(
    db::Database& memory, std::span<const std::string> scopes);

// The two above joined, in the message counts' order. Never fails: failed
// message counts give no rows, failed memory counts give 0 chunks each.
std::vector<CaptureSourceStats> capture_source_stats(db::Database& gateway, db::Database& memory);

// Every distinct capture source of a live conversation.
Result<std::vector<std::string>> capture_sources(db::Database& gateway);

// The times (Unix seconds) of the source's 50 newest messages, whatever their
// age, oldest first. A message time SQLite cannot read fails the call.
Result<std::vector<std::int64_t>> recent_message_epochs(db::Database& gateway,
                                                        std::string_view source);

// Whole days since the oldest conversation (deleted ones too); none when
// there is no conversation.
Result<std::optional<std::int64_t>> gateway_age_days(db::Database& gateway);

// Conversations whose source holds the host id or the surface, or whose id
// holds the surface.
Result<std::int64_t> host_conversation_count(db::Database& gateway, std::string_view host_id,
                                             std::string_view surface);
// Rows of mcp_clients.
Result<std::int64_t> mcp_client_count(db::Database& core);
// Heartbeats recorded for the browser site `site`.
Result<std::int64_t> site_heartbeat_count(db::Database& gateway, std::string_view site);
// Non-blank token settings of the channel ("channel_<name>_…token…").
Result<std::int64_t> channel_token_count(db::Database& gateway, std::string_view channel);

// "mcp", "extension" and "gateway" are asked through the counts above (above
// 0 yes, 0 no, a failed count unknown); every other transport is unknown
// without a query. Never fails.
ConfigSignal transport_configured(db::Database& gateway, db::Database& core,
                                  std::string_view transport, std::string_view surface);

// One probe per stable host of `registry`, in ascending id order, each with
// `install_age_d`. Never fails.
std::vector<HostProbe> host_probes(db::Database& core, db::Database& gateway,
                                   const hosts::HostRegistry& registry,
                                   std::int64_t install_age_d);

// The display label of a capture source or host id: its last ":" segment,
// with the known hosts' names spelled as they spell them, otherwise "-" and
// "_" as blanks and an ASCII first letter raised. Pure.
std::string source_label(std::string_view name);

// A length of time in words: seconds up to 89, minutes up to 3599, hours up
// to 172799, then days; "1 minute", "2 minutes"; below 1 second reads
// "0 seconds". Pure.
std::string format_gap(std::int64_t seconds);

}  // namespace orv::loops::capture_gap
