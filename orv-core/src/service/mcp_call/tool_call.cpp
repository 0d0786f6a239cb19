// One MCP tool call through the program's own `call`; see tool_call.h.
#include "mcp_call/tool_call.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "net/http_client.h"
#include "process/bounded_run.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::mcp_call {
namespace {

constexpr std::size_t kMessageChars = 400;
// A poll of a large feed prints one JSON document; cutting it would make
// it unreadable, so the cap is far above any answer a tool gives.
constexpr std::size_t kOutputCap = 64 * 1024 * 1024;

bool starts_with_error(std::string_view line) {
  return line.starts_with("Error") || line.starts_with("error");
}

// The message of a failed call: its standard error, else the first line of
// its standard output that reads as an error, else that output's last line.
std::string failure_message(std::string_view out, std::string_view err) {
  const std::string err_text = util::to_valid_utf8(err);
  if (const auto trimmed = util::trim(err_text); !trimmed.empty())
    return util::first_chars(trimmed, kMessageChars);
  const std::string out_text = util::to_valid_utf8(out);
  std::string_view rest = out_text;
  std::vector<std::string_view> lines;
  while (!rest.empty()) {
    const std::string_view line = util::trim(util::next_line(rest));
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return "no output";
  const auto it = std::find_if(lines.begin(), lines.end(), starts_with_error);
  return util::first_chars(it != lines.end() ? *it : lines.back(), kMessageChars);
}

}  // namespace

std::uint64_t call_timeout_secs() {
  const auto v = util::parse_u64(env::get("ORV_AUTOMATION_CALL_TIMEOUT_SECS"));
  if (!v || *v == 0) return 300;
  return *v;
}

Result<ToolCallRun> run_tool_call(const std::filesystem::path& program,
                                  const std::filesystem::path& cwd, std::string_view server,
                                  std::string_view tool, std::string_view args_json,
                                  const ToolCallOptions& call) {
  process::SpawnOptions options;
  const std::string exe = program.string();
  options.argv = {exe, "call", std::string(server), std::string(tool), std::string(args_json)};
  options.program = exe;
  options.cwd = cwd;
  options.in = process::Stdio::null;
  options.register_child = true;
  for (const auto& name : call.unset_env) options.env.push_back({name, std::nullopt});
  // This thread waits for the child, so tying the child to it means a crash
  // of the waiter never leaves the call running.
  options.die_with_parent = true;

  const std::uint64_t secs = call.time_limit_secs.value_or(call_timeout_secs());
  constexpr std::uint64_t kMaxSecs =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000 / 1000;
  process::RunLimits limits;
  limits.time_limit = std::chrono::seconds(std::min(secs, kMaxSecs));
  limits.term_grace = std::chrono::seconds(2);
  limits.stream_cap = kOutputCap;
  limits.end_with_leader = true;

  auto ran = process::run_bounded(std::move(options), limits);
  if (!ran) return fail(ran.error());
  ToolCallRun run;
  run.exit_code = ran->status.code;
  run.signal = ran->status.signal;
  run.success = ran->status.success();
  run.timed_out = ran->timed_out;
  run.limit_secs = secs;
  run.out = std::move(ran->out);
  run.err = std::move(ran->err);
  return run;
}

Result<std::string> call_tool_via_cli(const std::filesystem::path& program,
                                      const std::filesystem::path& cwd, std::string_view server,
                                      std::string_view tool, std::string_view args_json) {
  auto ran = run_tool_call(program, cwd, server, tool, args_json);
  if (!ran) return fail(ran.error());
  if (ran->timed_out) return fail(fmt::format("timed out after {}s", ran->limit_secs));
  if (ran->success) return util::to_valid_utf8(ran->out);
  return fail(fmt::format("exit {}: {}", ran->exit_code, failure_message(ran->out, ran->err)));
}

net::HttpPolicy default_http_client() {
  net::HttpPolicy policy;
  policy.total_timeout = std::chrono::seconds(30);
  return policy;
}

}  // namespace orv::mcp_call
