// Inspector probes through npx, each run bounded; see probe.h.
#include "inspector_launch/probe.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "process/bounded_run.h"
#include "server_install/node_programs.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::inspector_launch {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kPackage = "@modelcontextprotocol/inspector";

// Reads the monotonic clock, so a change of the wall clock cannot make the difference negative and
// wrap it in the unsigned result. The cast drops the fraction: 1999.9 ms gives 1999.
std::uint64_t elapsed_ms(SteadyClock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

// Runs npx with `args` to its end or to inspector_timeout(), whichever
// comes first; at the limit the run's process tree is killed. The run ends
// with npx itself: the server the inspector starts may hold its streams.
Result<process::BoundedOutput> run_npx(std::vector<std::string> args) {
  // The command from npx_command() stays at the front of argv and the inspector's arguments go
  // behind it, so the order of `args` is the order npx receives.
  process::SpawnOptions options = server_install::npx_command();
  for (auto& a : args) options.argv.push_back(std::move(a));
  options.in = process::Stdio::null;
  options.register_child = true;
  // The limit is read at this point for each run, so a changed environment variable applies from
  // the next run on, even inside one probe.
  return process::run_bounded(std::move(options), {.time_limit = inspector_timeout(),
                                                   .stream_cap = 1024 * 1024,
                                                   .end_with_leader = true});
}

}  // namespace

std::chrono::seconds inspector_timeout() {
  const auto text = env::get("ORV_INSPECTOR_TIMEOUT_SECS");
  const auto secs = util::parse_u64(text ? std::optional<std::string_view>(util::trim(*text)) : std::nullopt);
  // Past a day the deadline arithmetic gains nothing.
  if (!secs || *secs == 0) return std::chrono::seconds(60);
  // Clamped while still unsigned, so a huge value cannot overflow the signed seconds: 100000 gives
  // 86400.
  return std::chrono::seconds(std::min<std::uint64_t>(*secs, 86400));
}

std::optional<std::vector<std::string>> probe_methods(std::string_view mode) {
  // The order here is the order of the runs and of the report's results.
  if (mode == "basic" || mode == "full") return std::vector<std::string>{"tools/list", "prompts/list", "resources/list"};
  if (mode == "performance") return std::vector<std::string>{"tools/list"};
  return std::nullopt;
}

// The answer has two layers: an error means the run could not be carried out, while a value of
// false means it ran and failed or hit the limit. Callers must test the Result before reading the
// bool.
Result<bool> config_command(const std::string& config_path, std::string_view server_name, std::string_view method) {
  auto run = run_npx({std::string(kPackage), "--cli", "--config", config_path, "--server", std::string(server_name),
                      "--method", std::string(method)});
  if (!run) return fail(run.error());
  return !run->timed_out && run->status.success();
}

// The runs add up: three methods at the default limit can hold the calling thread for about 3 x 60
// = 180 s.
Result<InspectorProbeReport> probe_server(const std::string& config_path, std::string_view server_name,
                                          std::string_view mode) {
  auto methods = probe_methods(mode);
  if (!methods) return fail(fmt::format("Unknown test type: {}", mode));
  const auto started = SteadyClock::now();
  InspectorProbeReport report;
  for (const auto& method : *methods) {
    const auto at = SteadyClock::now();
    auto ok = config_command(config_path, server_name, method);
    // Leaving here drops the results gathered so far; a run that merely failed is stored as false
    // and the loop goes on.
    if (!ok) return fail(ok.error());
    report.results.push_back({method, *ok, elapsed_ms(at), std::nullopt});
  }
  report.total_time_ms = elapsed_ms(started);

  bool any_tools = false;
  bool tools_ok = true;
  bool all_ok = true;
  for (const auto& r : report.results) {
    all_ok = all_ok && r.success;
    if (r.method == "tools/list") {
      any_tools = true;
      tools_ok = tools_ok && r.success;
    }
  }
  // With tools/list true and prompts/list false, all_ok is false but the report still succeeds.
  // Both lists in probe_methods contain tools/list, so all_ok decides only for a mode without it.
  report.success = any_tools ? tools_ok : all_ok;
  return report;
}

Result<InspectorCliResult> cli_command(std::string_view command, const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += a;
  }
  // With no arguments `joined` is empty and still follows --args as an element of its own, so the
  // positions after it do not shift.
  auto run = run_npx({std::string(kPackage), "--cli", "--command", std::string(command), "--args", joined, "--method",
                      "tools/list"});
  if (!run) return fail(run.error());
  InspectorCliResult result;
  // Tested before the exit status, so a killed run reports the limit and not whatever it had
  // written to standard error.
  if (run->timed_out) {
    result.error = fmt::format("the inspector did not finish within {}s", inspector_timeout().count());
  } else if (run->status.success()) {
    result.success = true;
  } else if (!run->err.empty()) {
    // A failing run that wrote nothing leaves `error` empty, so callers must judge by `success`.
    result.error = util::to_valid_utf8(run->err);
  }
  return result;
}

}  // namespace orv::inspector_launch
