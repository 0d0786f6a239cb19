// Delivering one rendered event message to a subscription's target: a chat
// channel (this program's `call` command, as a child, against the
// "orv-channels" or "slack" server), a principal's in-app inbox (a row of
// gateway_in_app_inbox in board.db) or a webhook (one JSON POST). Nothing
// here retries. Thread-safe: each delivery uses its own child, connection
// or HTTP handle.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "board/board_records.h"
#include "util/error.h"

namespace orv::board::notifier {

// Limits of the waits of a delivery.
inline constexpr std::chrono::seconds kCallTimeout{120};
inline constexpr std::chrono::seconds kWebhookTimeout{10};
inline constexpr int kInboxBusyMs = 5000;

// The pieces of a channel target's rest (after "channel:").
struct ChannelTarget {
  std::string platform;
  std::optional<std::string> chat_id;    // missing without a colon
  std::optional<std::string> thread_id;  // present after a second colon, may be empty
};
ChannelTarget split_channel(std::string_view rest);

// What a channel delivery runs: server, tool and arguments.
struct ChannelCall {
  std::string server;
  std::string tool;
  std::string args;  // the arguments object as compact JSON, keys sorted
};
// The route of a channel target for the event (fails with "missing
// chat_id" when the target names no chat).
Result<ChannelCall> channel_call(std::string_view rest, std::string_view message,
                                 const std::optional<Task>& task, const TaskEvent& event);

// The approval request as Slack blocks and as a Discord rich message.
nlohmann::json slack_approval_blocks(const std::optional<Task>& task, const TaskEvent& event);
nlohmann::json discord_approval_message(const std::optional<Task>& task, const TaskEvent& event);

// The webhook's JSON body and the inbox row's payload, compact with sorted
// keys.
std::string webhook_body(std::string_view message, const TaskEvent& event);
std::string inbox_payload(std::string_view message, const std::optional<Task>& task,
                          const TaskEvent& event);

// Runs `<program> call <server> <tool> <args as compact JSON>` with this
// process's environment less orv's own secrets, an empty standard input and
// both outputs captured, for at most `limit` (then its process group is
// killed and reaped). The program is ORV_CORE_BIN when set (as it is, even
// empty), else this executable. Exit 0 is success; another code fails with
// "orv-core call <server> <tool> failed: <trimmed standard error>"; a child
// that cannot start fails with "spawn orv-core call" over the cause.
Status run_core_call(std::string_view server, std::string_view tool, const nlohmann::json& args,
                     std::chrono::milliseconds limit = kCallTimeout);

// Delivers `message` about `event` to `target` ("channel:", "inapp:principal:"
// or "webhook:"). The inbox row goes to `inbox_db`, or board::db_path() when
// not given; a board file that is not there is a failure, never created.
Status deliver(std::string_view target, std::string_view message, const TaskEvent& event,
               const std::optional<Task>& task,
               const std::optional<std::filesystem::path>& inbox_db = std::nullopt);

}  // namespace orv::board::notifier
