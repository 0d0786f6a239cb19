// The three delivery targets of the notifier: chat channels through this
// program's `call` command, in-app inbox rows, webhooks.

#include "board_notify/delivery.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "board/db_path.h"
#include "board_notify/notifier.h"
#include "board_spawn/child_env.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "process/bounded_run.h"
#include "project/paths.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::board::notifier {

namespace {

// The prefixes are matched case-sensitively and each includes its last colon, so a bare "channel"
// or "inapp:principal" matches none of them and ends in the unknown-prefix failure of deliver.
// None is the beginning of another, so the order of the tests there does not decide the route.
constexpr std::string_view kChannelPrefix = "channel:";
constexpr std::string_view kInboxPrefix = "inapp:principal:";
constexpr std::string_view kWebhookPrefix = "webhook:";

// A SIGTERM first lets the `call` child end the server it started.
constexpr std::chrono::milliseconds kCallTermGrace{2000};
constexpr std::size_t kCallStreamCap = 64 * 1024;

std::string compact(const nlohmann::json& value) {
  // Indent -1 keeps the text on one line. The replace handler turns bytes that are not UTF-8 into
  // U+FFFD; the library's default handler would throw from dump instead. The keys come out sorted
  // because nlohmann::json keeps its objects in key order.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json thread_or_null(const std::optional<std::string>& thread) {
  // Both arms are wrapped in json so that the conditional has one type. A missing thread becomes
  // null, while an empty one stays "".
  return thread ? nlohmann::json(*thread) : nlohmann::json(nullptr);
}

// ORV_CORE_BIN as it is (even empty), else this executable.
std::string core_program() {
  if (env::is_set("ORV_CORE_BIN")) {
    const char* raw = std::getenv("ORV_CORE_BIN");
    // The null check matters because building a std::string from a null pointer is undefined.
    return raw ? std::string(raw) : std::string();
  }
  return project::resolve_self_executable().string();
}

// Takes the arguments already serialized, so the text that channel_call built reaches the child
// unchanged and is not dumped twice. The outcomes are told apart in order: not started, timed out,
// exit status.
Status run_core_call_text(std::string_view server, std::string_view tool, const std::string& args,
                          std::chrono::milliseconds limit) {
  process::SpawnOptions options;
  // The JSON travels as one argv element, so its quotes and spaces need no shell quoting.
  options.argv = {core_program(), "call", std::string(server), std::string(tool), args};
  options.env = spawn::child_env_changes();  // this process's environment less orv's own secrets
  options.in = process::Stdio::null;
  options.register_child = true;
  options.die_with_parent = true;
  auto run = process::run_bounded(std::move(options), {.time_limit = limit,
                                                       .stream_cap = kCallStreamCap,
                                                       .term_grace = kCallTermGrace,
                                                       .end_with_leader = true});
  if (!run) return fail(run.error().context("spawn orv-core call"));
  // Tested before the exit status, so a child stopped at the limit is reported as a timeout
  // whatever status it ended with. The cast drops fractions: a limit of 1500 ms reads as 1 s, one
  // below a second as 0 s.
  if (run->timed_out)
    return fail(fmt::format("orv-core call {} {} timed out after {} s", server, tool,
                            std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  if (run->status.success()) return {};
  // The child may write any bytes, and the text goes into an error message, so it is made valid
  // UTF-8 before it is trimmed. With nothing on standard error the message simply ends after
  // "failed: ".
  const std::string err = util::to_valid_utf8(run->err);
  return fail(fmt::format("orv-core call {} {} failed: {}", server, tool, util::trim(err)));
}

// Inserts one row over a connection of its own, apart from the notifier's store. The row is
// therefore not part of the transaction that later moves the watermark, and it stays even if that
// step fails. The principal is not checked: an empty one is stored as an empty string.
Status deliver_inbox(std::string_view principal, std::string_view message, const TaskEvent& event,
                     const std::optional<Task>& task, const std::filesystem::path& board_file) {
  // Read-write without create: a board file that is not there stays absent.
  auto conn = sqlite::Connection::open(board_file.string(),
                                       sqlite::kReadWrite | sqlite::kUri | sqlite::kNoMutex);
  if (!conn) return fail(conn.error().context("open board.db for inbox insert"));
  // Another connection may hold the write lock on the board, so the insert waits for it up to this
  // long before it fails as busy.
  conn->set_busy_timeout(kInboxBusyMs);
  // Kept in a named local because the insert below binds a view of it, which must stay valid
  // through the call.
  const std::string payload = inbox_payload(message, task, event);
  auto inserted = conn->execute(
      "INSERT INTO gateway_in_app_inbox (principal_id, kind, task_id, payload_json) VALUES (?1, "
      "?2, ?3, ?4)",
      principal, std::string_view("board_event"), std::string_view(event.task_id),
      std::string_view(payload));
  if (!inserted) return fail(inserted.error());
  return {};
}

// Sends one POST and sorts the result into three cases: no usable answer fails as "webhook POST"
// with the cause beneath, a 2xx status succeeds, and another status fails with its code and text.
Status deliver_webhook(std::string_view url, std::string_view message, const TaskEvent& event) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = webhook_body(message, event);
  // Only the status counts: the body is read and dropped as it arrives.
  request.on_body = [](std::string_view, const net::HttpHead&) { return true; };
  net::HttpPolicy policy;
  policy.total_timeout = kWebhookTimeout;
  policy.max_redirects = 0;  // a redirect is the answer, never followed
  policy.proxy = net::HttpPolicy::Proxy::EnvironmentExceptLoopback;
  const net::HttpResponse response = net::http_send(request, policy);
  // ok() tells whether an answer arrived, not whether it was a good one: a 500 passes here and
  // fails on the status below.
  if (!response.ok()) return fail(Error(response.message).context("webhook POST"));
  const long status = response.status();
  // With redirects not followed, a 302 arrives here as the final status and counts as a failure; a
  // 204 without a body is a success.
  if (status >= 200 && status <= 299) return {};
  return fail(fmt::format("webhook returned {}", net::status_text(status)));
}

}  // namespace

// Cuts at the first two colons only, so a thread id may hold colons itself: "slack:C1:a:b" gives
// platform "slack", chat "C1" and thread "a:b". "slack" leaves chat_id unset, whereas "slack:"
// sets it to an empty string, and channel_call treats the two differently.
ChannelTarget split_channel(std::string_view rest) {
  ChannelTarget out;
  const auto first = rest.find(':');
  if (first == std::string_view::npos) {
    out.platform = std::string(rest);
    return out;
  }
  out.platform = std::string(rest.substr(0, first));
  // When the colon is the last character, first + 1 equals the size, which substr accepts and
  // answers with an empty view.
  const std::string_view after = rest.substr(first + 1);
  const auto second = after.find(':');
  if (second == std::string_view::npos) {
    out.chat_id = std::string(after);
    return out;
  }
  out.chat_id = std::string(after.substr(0, second));
  out.thread_id = std::string(after.substr(second + 1));
  return out;
}

// Builds the array that channel_call puts under "blocks": the text section first, the two buttons
// after it. The facts come from event_facts, so a missing task or payload gives its fallbacks, not
// a failure.
nlohmann::json slack_approval_blocks(const std::optional<Task>& task, const TaskEvent& event) {
  const EventFacts f = event_facts(task, event);
  const std::string markdown =
      fmt::format("\u23F8 *{}* pending approval \u2014 _{}_\n*{}*\nAssignee: `@{}`", f.task_id,
                  f.transition, f.title, f.assignee);
  nlohmann::json section = {{"type", "section"},
                            {"text", {{"type", "mrkdwn"}, {"text", markdown}}}};
  // The action_id is the same for every task, so the task id has to travel in "value" for a click
  // to name its task.
  auto button = [&](std::string_view style, std::string_view label, std::string_view action) {
    return nlohmann::json{{"type", "button"},
                          {"style", style},
                          {"text", {{"type", "plain_text"}, {"text", label}}},
                          {"value", f.task_id},
                          {"action_id", action}};
  };
  nlohmann::json actions = {
      {"type", "actions"},
      {"block_id", "board:" + f.task_id},
      {"elements", nlohmann::json::array({button("primary", "Approve", "board_approve"),
                                          button("danger", "Deny", "board_deny")})}};
  return nlohmann::json::array({std::move(section), std::move(actions)});
}

nlohmann::json discord_approval_message(const std::optional<Task>& task, const TaskEvent& event) {
  const EventFacts f = event_facts(task, event);
  nlohmann::json embed = {{"title", fmt::format("\u23F8 {} pending approval", f.task_id)},
                          {"description", fmt::format("*{}*\nAssignee: `@{}`\nTransition: `{}`",
                                                      f.title, f.assignee, f.transition)},
                          {"color", 16753920}};
  // The action and the task id share custom_id, as in "board_approve|t_1", since a Discord button
  // has no separate value field like Slack's. The styles are Discord's own numbers, 3 for success
  // and 4 for danger.
  auto button = [&](int style, std::string_view label, std::string_view action) {
    return nlohmann::json{{"type", 2},
                          {"style", style},
                          {"label", label},
                          {"custom_id", fmt::format("{}|{}", action, f.task_id)}};
  };
  nlohmann::json row = {{"type", 1},
                        {"components", nlohmann::json::array({button(3, "Approve", "board_approve"),
                                                              button(4, "Deny", "board_deny")})}};
  // The arrays are spelled out because bare braces around a single json value may be read as that
  // value itself, not as a list of one.
  return nlohmann::json{{"embeds", nlohmann::json::array({std::move(embed)})},
                        {"components", nlohmann::json::array({std::move(row)})}};
}

// Picks server, tool and argument names by platform and event kind without running anything, so
// routes can be checked without a child. The platform is compared case-sensitively: "Slack:C1"
// takes the general route at the end.
Result<ChannelCall> channel_call(std::string_view rest, std::string_view message,
                                 const std::optional<Task>& task, const TaskEvent& event) {
  const ChannelTarget target = split_channel(rest);
  // Only a missing chat id is refused; the empty one of "slack:" goes through as "channel_id":"".
  if (!target.chat_id) return fail("missing chat_id");
  const bool approval = event.kind == "approval_requested";
  if (target.platform == "discord" && approval) {
    nlohmann::json args = discord_approval_message(task, event);
    args["recipient"] = *target.chat_id;
    // Here thread_id is left out when there is none, while the two other routes send null. The
    // rich message also carries no rendered text; the embed takes its place.
    if (target.thread_id) args["thread_id"] = *target.thread_id;
    return ChannelCall{"orv-channels", "send_rich_message", compact(args)};
  }
  if (target.platform == "slack") {
    nlohmann::json args = {{"channel_id", *target.chat_id},
                           {"text", std::string(message)},
                           {"thread_ts", thread_or_null(target.thread_id)}};
    // The blocks are added beside "text", so an approval on Slack still carries the rendered
    // message.
    if (approval) args["blocks"] = slack_approval_blocks(task, event);
    return ChannelCall{"slack", "slack_send_message", compact(args)};
  }
  // Reached by every other platform, and by discord for events that are not approvals. An approval
  // here has no buttons and relies on the commands in the rendered text.
  nlohmann::json args = {{"platform", target.platform},
                         {"recipient", *target.chat_id},
                         {"text", std::string(message)},
                         {"thread_id", thread_or_null(target.thread_id)}};
  return ChannelCall{"orv-channels", "send_message", compact(args)};
}

// The stored payload is sent as a string, not as a nested object: {"a":1} arrives as "{\"a\":1}"
// and the receiver has to parse it a second time. An event without a payload sends null.
std::string webhook_body(std::string_view message, const TaskEvent& event) {
  return compact({{"event_id", event.id},
                  {"kind", event.kind},
                  {"message", std::string(message)},
                  {"payload_json", event.payload_json ? nlohmann::json(*event.payload_json)
                                                      : nlohmann::json(nullptr)},
                  {"task_id", event.task_id}});
}

std::string inbox_payload(std::string_view message, const std::optional<Task>& task,
                          const TaskEvent& event) {
  return compact({{"ev_kind", event.kind},
                  {"message", std::string(message)},
                  {"task_title", task ? nlohmann::json(task->title) : nlohmann::json(nullptr)}});
}

Status run_core_call(std::string_view server, std::string_view tool, const nlohmann::json& args,
                     std::chrono::milliseconds limit) {
  return run_core_call_text(server, tool, compact(args), limit);
}

// Strips the matching prefix and hands the rest to one route. A channel target that names no chat
// fails before a child is started, and the error of the chosen route is returned to the caller,
// which does the counting.
Status deliver(std::string_view target, std::string_view message, const TaskEvent& event,
               const std::optional<Task>& task,
               const std::optional<std::filesystem::path>& inbox_db) {
  if (target.size() >= kChannelPrefix.size() && target.starts_with(kChannelPrefix)) {
    auto call = channel_call(target.substr(kChannelPrefix.size()), message, task, event);
    if (!call) return fail(call.error());
    return run_core_call_text(call->server, call->tool, call->args, kCallTimeout);
  }
  if (target.starts_with(kInboxPrefix))
    return deliver_inbox(target.substr(kInboxPrefix.size()), message, event, task,
                         inbox_db ? *inbox_db : board::db_path());
  // Only the prefix is cut off, so the colons within the URL stay untouched.
  if (target.starts_with(kWebhookPrefix))
    return deliver_webhook(target.substr(kWebhookPrefix.size()), message, event);
  // notify_tick counts this like a failed delivery, so a subscription with such a target moves
  // towards being pruned.
  return fail(fmt::format("unknown delivery_target prefix: {}", target));
}

}  // namespace orv::board::notifier
