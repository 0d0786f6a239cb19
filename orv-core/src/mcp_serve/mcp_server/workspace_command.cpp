// qc_workspace_run_command; see workspace_command.h.
#include "mcp_server/workspace_command.h"

#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "mcp_server/workspace_files.h"
#include "process/bounded_run.h"
#include "util/json_instances.h"
#include "util/secret_names.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace {

constexpr std::int64_t kDefaultTimeoutSecs = 120;
constexpr std::int64_t kMaxTimeoutSecs = 600;
constexpr std::size_t kStreamCap = 1024 * 1024;
constexpr auto kTermGrace = std::chrono::seconds(2);
constexpr int kTimedOutCode = 124;

std::int64_t timeout_secs(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return kDefaultTimeoutSecs;
  auto it = arguments.find("timeout_secs");
  if (it == arguments.end() || !it->is_number_integer()) return kDefaultTimeoutSecs;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMaxTimeoutSecs) ? kMaxTimeoutSecs
                                                           : std::max<std::int64_t>(1, u);
  }
  return std::clamp<std::int64_t>(it->get<std::int64_t>(), 1, kMaxTimeoutSecs);
}

// A stream's kept bytes as text, with a count of what was dropped.
std::string stream_text(const std::string& kept, std::uint64_t dropped) {
  std::string out = util::to_valid_utf8(kept);
  if (dropped > 0) out += fmt::format("\n[\u2026 {} more bytes]\n", dropped);
  return out;
}

}  // namespace

Result<nlohmann::json> tool_workspace_run_command(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return fail("command required");
  auto it = arguments.find("command");
  if (it == arguments.end() || !it->is_string()) return fail("command required");
  const std::string command = it->get<std::string>();
  const std::int64_t limit = timeout_secs(arguments);

  process::SpawnOptions options;
  options.argv = {"sh", "-c", command};
  options.cwd = workspace_root();
  // The command runs with the server's environment less orv's own secrets.
  for (auto name : util::withheld_child_variables()) options.env.push_back({std::string(name), std::nullopt});
  options.in = process::Stdio::null;
  options.register_child = true;
  auto run = process::run_bounded(std::move(options), {.time_limit = std::chrono::seconds(limit),
                                                        .stream_cap = kStreamCap,
                                                        .term_grace = kTermGrace});
  if (!run) return std::unexpected(run.error());

  std::string err_text = stream_text(run->err, run->err_dropped);
  int code = run->status.code;
  if (run->timed_out) {
    code = kTimedOutCode;
    if (!err_text.empty() && err_text.back() != '\n') err_text += '\n';
    err_text += fmt::format("timed out after {}s; the command was stopped\n", limit);
  }
  const std::string out_text = stream_text(run->out, run->out_dropped);
  return text_result(fmt::format("exit_code: {}\nstdout:\n{}\nstderr:\n{}", code, out_text, err_text));
}

}  // namespace orv::mcp_server
