// Whether a process a test started (or had started for it) still runs, read
// from /proc, for tests that check no MCP server child outlives its holder.
// A zombie counts as gone: it has ended and only waits to be reaped.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace orv::testing {

inline bool process_alive(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  // The state follows the name, which ends at the last ")".
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// True once `pid` is gone, looking every 20 ms for at most `limit`.
inline bool gone_within(std::uint32_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !process_alive(pid);
}

// Calls `visit(pid, state, entry)` for every child of this process listed in
// /proc, `state` being its one-letter state ("Z" for a zombie).
template <class Visit>
void for_each_child(Visit visit) {
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me) visit(std::stoi(name), state, entry);
  }
}

// The pids of this process's children that still run (zombies left out)
// whose command line holds `marker`.
inline std::set<int> live_children(std::string_view marker) {
  std::set<int> out;
  for_each_child([&](int pid, const std::string& state, const std::filesystem::directory_entry& entry) {
    if (state == "Z") return;
    std::ifstream cmdline_file(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), std::istreambuf_iterator<char>());
    if (cmdline.find(marker) != std::string::npos) out.insert(pid);
  });
  return out;
}

// How many children of this process have ended but were never reaped.
inline int zombie_children() {
  int n = 0;
  for_each_child([&](int, const std::string& state, const std::filesystem::directory_entry&) { n += state == "Z"; });
  return n;
}

}  // namespace orv::testing
