// What the end-to-end tests of the real warm worker share: one request to a
// project's `.orv/worker.sock` answered as parsed JSON, the worker's pid from
// its pid file, the processes below a pid whose command line names a
// marker (the MCP server children a worker started, which are not children
// of the test when the worker runs in the background), and the clean-up of
// every orv-core process a test left running in its project. Header-only;
// end-to-end tests only.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel/line_exchange.h"
#include "process/proc_stat.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace orv::testing {

inline std::filesystem::path worker_socket_of(const std::filesystem::path& root) {
  return root / ".orv" / "worker.sock";
}

// One request line (a line feed is added) to the worker of `root`, and its
// reply line parsed; nothing when the worker could not be reached, did not
// answer within `limit`, or answered a line that is not JSON.
inline std::optional<nlohmann::json> worker_request(const std::filesystem::path& root, std::string_view line,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto reply = channel::exchange_line(worker_socket_of(root), std::string(line) + "\n",
                                      std::chrono::milliseconds(1000), limit);
  if (!reply || !reply->complete) return std::nullopt;
  auto parsed = nlohmann::json::parse(reply->line, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// Whether the worker of `root` answers `ping` with "pong".
inline bool worker_pongs(const std::filesystem::path& root) {
  auto reply = worker_request(root, R"({"cmd":"ping"})", std::chrono::seconds(5));
  return reply && reply->is_object() && reply->value("stdout", std::string()) == "pong";
}

// The decimal pid of a pid file (white space around it allowed), or
// nothing.
inline std::optional<pid_t> pid_in(const std::filesystem::path& file) {
  auto value = util::parse_i64(util::trim(read_file(file)));
  if (!value || *value <= 0) return std::nullopt;
  return static_cast<pid_t>(*value);
}

// The running (not zombie) processes anywhere below `top` whose argument
// vector, joined by blanks, holds `marker`.
inline std::set<pid_t> descendants_with(pid_t top, std::string_view marker) {
  std::multimap<std::uint32_t, process::ProcStat> by_parent;
  for (const auto& p : process::list_processes()) by_parent.emplace(p.ppid, p);
  std::set<pid_t> found;
  std::vector<std::uint32_t> todo{static_cast<std::uint32_t>(top)};
  while (!todo.empty()) {
    const std::uint32_t parent = todo.back();
    todo.pop_back();
    auto [from, to] = by_parent.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      const process::ProcStat& child = it->second;
      todo.push_back(child.pid);
      if (child.state == 'Z') continue;
      std::string joined;
      for (const auto& arg : process::read_cmdline(child.pid)) joined += (joined.empty() ? "" : " ") + arg;
      if (joined.find(marker) != std::string::npos) found.insert(static_cast<pid_t>(child.pid));
    }
  }
  return found;
}

// Every live process running the built orv-core whose working folder is
// `root` (the daemon and the worker a test started there, in the
// background or not).
inline std::vector<pid_t> orv_processes_in(const std::filesystem::path& root) {
  std::error_code ec;
  const auto binary = std::filesystem::canonical(orv_core_binary(), ec);
  std::vector<pid_t> out;
  for (const auto& p : process::list_processes()) {
    if (p.state == 'Z' || p.pid == static_cast<std::uint32_t>(::getpid())) continue;
    const auto exe = process::executable_of(p.pid);
    if (!exe || *exe != binary) continue;
    std::error_code cwd_ec;
    const auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(p.pid) + "/cwd", cwd_ec);
    if (!cwd_ec && std::filesystem::equivalent(cwd, root, cwd_ec)) out.push_back(static_cast<pid_t>(p.pid));
  }
  return out;
}

// Kills, with SIGKILL, every orv-core process of `root` and everything
// below it: the safety net of a test that failed before its own stop.
inline void kill_project_processes(const std::filesystem::path& root) {
  for (pid_t pid : orv_processes_in(root)) {
    for (pid_t below : descendants_with(pid, "")) ::kill(below, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  for (int i = 0; i < 100 && !orv_processes_in(root).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace orv::testing
