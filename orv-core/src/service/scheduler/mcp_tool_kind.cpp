// The MCP tool kind; see mcp_tool_kind.h.
#include "scheduler/mcp_tool_kind.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "net/http_status.h"
#include "net/http_client.h"
#include "scheduler/after_run.h"
#include "scheduler/command_kind.h"
#include "scheduler/gateway_endpoints.h"
#include "scheduler/kinds.h"
#include "scheduler/notify_kind.h"
#include "time_util/time_util.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

using json = nlohmann::json;

// Runs one tool call as a child process and turns the way it ended into a graded run record. The
// payload is parsed, the child is started with `call`, its output or failure is condensed into an
// McpCallResult, an optional JSON note is posted, and after_run receives the graded outcome. The
// run is opened first, so that a rejected payload and a finished call both close it under the same
// run id. The wording of the call's message matters: grade_outcome looks for "timed out" anywhere
// in it and for "ok (" at its start.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

bool debug_on() { return env::is_set("DEBUG"); }

// Follows the shell's exit code conventions; a code above 128 is 128 plus the signal number, so
// 137 means signal 9. Each note starts with a space because callers append it straight after the
// number. The note for 124 contains "timed out", so grade_outcome gives such a run the status
// unknown, not could_not.
std::string exit_note(int code) {
  if (code == 124)
    return " (timed out \u2014 the tool was killed before it finished;" + std::string(33, ' ') +
           "raise ORV_SCHEDULER_TASK_TIMEOUT_SECS or make the script faster)";
  if (code == 126) return " (found but not executable)";
  if (code == 127) return " (command not found)";
  if (code > 128) return " (killed by a signal)";
  return "";
}

// RFC 3339 in UTC: the stored time text with "T" and "Z".
std::string utc_now_rfc3339() {
  std::string t = time_util::now_utc_string();
  // Index 10 is the separator between date and time, right after "2026-01-01"; the size check
  // keeps the write inside the string.
  if (t.size() > 10) t[10] = 'T';
  return t + "Z";
}

}  // namespace

// Text that is no JSON object, and members of the wrong type, leave the defaults in place. The
// caller detects a bad payload by an empty server or tool, so nothing is reported here. Names are
// kept as written, spaces included.
McpToolPayload read_mcp_tool_payload(std::string_view payload) {
  McpToolPayload p;
  auto parsed = util::parse_json(payload);
  if (!parsed || !parsed->is_object()) return p;
  const json& j = *parsed;
  if (auto it = j.find("server"); it != j.end() && it->is_string()) p.server = it->get<std::string>();
  if (auto it = j.find("tool"); it != j.end() && it->is_string()) p.tool = it->get<std::string>();
  // Takes a value of whatever JSON type and writes it back as JSON: the string x becomes "x" with
  // its quotes, and an explicit null becomes null. An absent member alone keeps the default {}.
  if (auto it = j.find("args"); it != j.end()) p.args_json = dump(*it);
  if (auto it = j.find("notify_on_result"); it != j.end() && it->is_string() &&
                                            !it->get_ref<const std::string&>().empty())
    p.notify_on_result = it->get<std::string>();
  return p;
}

// The result field holds the text worth showing, while the message is the log line that grading
// reads. Only a successful call sets output_chars.
McpCallResult mcp_call_result(std::string_view server, std::string_view tool,
                              const Result<process::BoundedOutput>& ran) {
  McpCallResult r;
  if (!ran) {
    r.message = fmt::format("mcp_tool {}.{} spawn failed: {}", server, tool, ran.error().message());
    r.result = fmt::format("spawn failed: {}", ran.error().message());
    return r;
  }
  const std::string out = util::to_valid_utf8(ran->out);
  if (ran->status.success()) {
    r.success = true;
    // This count is in bytes, while output_chars below counts characters: "três" gives 5 here and
    // 4 there. Both describe the full output, not the 2000 characters kept as the result.
    r.message = fmt::format("ok (mcp_tool {}.{}, {} chars)", server, tool, out.size());
    r.result = util::first_chars(out, 2000);
    r.output_chars = static_cast<std::int64_t>(util::utf8_length(out));
    return r;
  }
  const int code = ran->status.code;
  const std::string err = util::first_chars(util::to_valid_utf8(ran->err), 200);
  // Standard error holding only white space counts as none, so the result falls back to the exit
  // code and its note.
  const bool has_err = !util::trim(err).empty();
  r.message = fmt::format("mcp_tool {}.{} exit {}{}{}", server, tool, code, exit_note(code),
                          has_err ? ": " + err : std::string());
  r.result = has_err ? err : fmt::format("exit {}{}", code, exit_note(code));
  return r;
}

std::string mcp_notify_text(std::string_view task, std::string_view server,
                            std::string_view tool, const McpCallResult& call) {
  if (call.success)
    return fmt::format(":white_check_mark: *{}* \u2014 `{}.{}` succeeded", task, server, tool);
  return fmt::format(":x: *{}* \u2014 `{}.{}` failed: {}", task, server, tool,
                     util::first_chars(call.result, 160));
}

void run_mcp_tool_task(const KindContext& ctx) {
  if (debug_on()) std::fprintf(stderr, "[scheduler] mcp_tool: %s\n", ctx.payload.c_str());
  const auto run_id = open_run(ctx);
  const McpToolPayload p = read_mcp_tool_payload(ctx.payload);
  KindOutcome out;
  // Ends the run before a child is started; an empty string is treated like a missing member.
  if (p.server.empty() || p.tool.empty()) {
    out.message = fmt::format("mcp_tool payload missing server/tool: {}", ctx.payload);
    out.status = run_status::could_not;
    out.reason = out.message;
    out.output_chars = 0;
    out.log_meta = R"({"error":"bad_payload","mcp_tool":true})";
    out.run_meta = out.log_meta;
    after_run(ctx, run_id, out);
    return;
  }
  // Largest number of seconds that still fits a signed 64-bit count once converted to
  // microseconds, so a huge limit cannot overflow there.
  const std::uint64_t max_secs = std::numeric_limits<std::int64_t>::max() / 1000 / 1000;
  // A limit of 0 becomes a wait of one second. The time-out text below still quotes the configured
  // value, giving "timed out after 0s".
  const std::uint64_t wait_secs = std::clamp<std::uint64_t>(ctx.time_limit_secs, 1, max_secs);
  Result<process::BoundedOutput> ran =
      run_task_child(ctx, {"call", p.server, p.tool, p.args_json}, std::chrono::seconds(wait_secs),
                     false);
  // Replacing the output with an error drops whatever the child had printed and puts "timed out"
  // into the message, which makes the grade unknown.
  if (ran && ran->timed_out)
    ran = fail(fmt::format("timed out after {}s", ctx.time_limit_secs));
  const McpCallResult call = mcp_call_result(p.server, p.tool, ran);

  // Stays empty when no URL was given, which grading accepts as nothing to deliver; false means
  // that the post was tried and failed.
  std::optional<bool> delivered;
  if (p.notify_on_result) {
    json note = {{"task_name", ctx.row.name}, {"server", p.server},   {"tool", p.tool},
                 {"success", call.success},   {"outcome", call.message}, {"result", call.result},
                 {"timestamp", utc_now_rfc3339()},
                 {"text", mcp_notify_text(ctx.row.name, p.server, p.tool, call)}};
    net::HttpRequest request;
    request.method = "POST";
    request.url = *p.notify_on_result;
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = dump(note);
    request.no_expect_continue = true;
    net::HttpPolicy policy;
    policy.total_timeout = std::chrono::seconds(10);
    policy.max_redirects = 0;
    const net::HttpResponse r = net::http_send(request, policy);
    // Only an answer from 200 to 299 counts as delivered, so with redirects set to 0 a 302 is a
    // failed delivery.
    delivered = r.ok() && r.status() >= 200 && r.status() <= 299;
    if (debug_on()) {
      const std::string& url = *p.notify_on_result;
      if (!r.ok())
        std::fprintf(stderr, "[scheduler] mcp_tool notify POST %s failed: %s\n", url.c_str(),
                     r.message.c_str());
      else if (!*delivered)
        std::fprintf(stderr, "[scheduler] mcp_tool notify POST %s returned %s\n", url.c_str(),
                     net::status_text(r.status()).c_str());
      else
        std::fprintf(stderr, "[scheduler] mcp_tool notify POST %s ok (%s)\n", url.c_str(),
                     net::status_text(r.status()).c_str());
    }
  }
  const GradedOutcome graded =
      grade_outcome(call.message, call.success, call.output_chars.value_or(0), delivered);
  out.message = call.message;
  out.status = graded.status;
  out.reason = graded.reason;
  out.output_chars = call.output_chars;
  out.delivered_to = p.notify_on_result;
  out.delivery_ok = delivered;
  json meta = {{"mcp_tool", true},
               {"server", p.server},
               {"tool", p.tool},
               {"notify_configured", p.notify_on_result.has_value()},
               {"delivered", delivered ? json(*delivered) : json(nullptr)}};
  out.log_meta = dump(meta);
  out.run_meta = out.log_meta;
  after_run(ctx, run_id, out);
}

}  // namespace orv::scheduler
