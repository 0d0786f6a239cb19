// The gateway's side of the board: the hand-off of a claimed task (one POST
// to "/chat/board-task") with its answer record and acceptance rule, and the
// JSON DELETE call of the gateway's API used by the `lenses` command, with
// the small error-context wrappers of that command and of the workbook
// reader. The calls block their thread for up to their time limit; each
// uses a client of its own, so they are safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "project/root.h"
#include "util/errctx.h"
#include "util/error.h"

namespace orv::board::dispatcher {

// The gateway's answer; every member optional, unknown ones ignored.
struct GatewayTaskResponse {
  std::optional<std::string> task_id;          // "taskId"
  std::optional<std::string> run_id;           // "runId"
  std::optional<std::string> conversation_id;  // "conversationId"
  std::optional<bool> accepted;                // "accepted": absent and null differ from false
  std::optional<std::string> response;         // "response"
  std::optional<std::string> error;            // "error"
  friend bool operator==(const GatewayTaskResponse&, const GatewayTaskResponse&) = default;
};

// Reads an answer body: a JSON object whose known members are text, a
// boolean or null. Anything else fails with the parser's or the field's text.
Result<GatewayTaskResponse> parse_gateway_task_response(std::string_view body);

// The acceptance rule: nothing when the task was taken (no "error", and
// "accepted" not false); else the rejection's text (the "error" text, even
// empty, or "gateway rejected task (accepted=false)").
std::optional<std::string> gateway_rejection(const GatewayTaskResponse& response);

// The request body: {"taskId","runId","maxTokens","maxToolRounds"} in that
// order, compact; an absent limit is left out.
std::string gateway_request_body(std::string_view task_id, std::string_view run_id,
                                 std::optional<std::uint32_t> max_tokens,
                                 std::optional<std::uint32_t> max_tool_rounds);

// POSTs the hand-off to `base_url` + "/chat/board-task" within
// `timeout_secs` in all, with "X-Scheduler-Secret" when `secret` is not
// empty; follows no redirect. Errors: "gateway POST /chat/board-task
// failed: <cause>", "gateway returned <code reason>: <body>" for a status
// outside 200..299, "failed to parse gateway board-task response: <cause>".
Result<GatewayTaskResponse> gateway_dispatch(std::string_view base_url, std::string_view secret,
                                             std::string_view task_id, std::string_view run_id,
                                             std::optional<std::uint32_t> max_tokens,
                                             std::optional<std::uint32_t> max_tool_rounds,
                                             std::uint64_t timeout_secs);

// DELETE of the gateway's JSON API at `url` (30 s in all, no body, no
// scheduler header, no redirect): the answer's "data" when its "ok" is true,
// whatever the status. Errors: "build HTTP client", "DELETE <url>" over the
// transport's cause, "decode JSON", "response missing `data`", "gateway
// returned error: <error or 'unknown error'>".
Result<nlohmann::json> gateway_delete_url(const std::string& url);
// The same at gateway::base_url(root) followed by `path` (starting "/").
Result<nlohmann::json> gateway_delete(const project::Root& root, std::string_view path);

// The context wrappers: a failure gets "GET <url>", "DELETE <url>" or
// "cannot read workbook <path>" ahead of its cause; a success passes.
template <class T>
Result<T> with_get_context(Result<T> result, std::string_view url) {
  return errctx::with_context(std::move(result), [&] { return "GET " + std::string(url); });
}
template <class T>
Result<T> with_delete_context(Result<T> result, std::string_view url) {
  return errctx::with_context(std::move(result), [&] { return "DELETE " + std::string(url); });
}
template <class T>
Result<T> with_workbook_context(Result<T> result, std::string_view path) {
  return errctx::with_context(std::move(result), [&] { return "cannot read workbook " + std::string(path); });
}

}  // namespace orv::board::dispatcher
