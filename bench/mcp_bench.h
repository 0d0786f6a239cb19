// Pieces the MCP server benchmarks share: the scratch project with its
// 200-file folder, the requests they time, and the rounds in which orv-core
// and the baseline take turns, with the report of medians, p99 and ratios.
// The transports differ only in how one request travels, which each bench
// hands in as a callable returning the reply text.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/json_instances.h"

namespace orv::bench {

// Ends the bench with "<program>: <what>" on standard error.
[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

inline constexpr const char* kInitializeRequest =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
inline constexpr const char* kFirstListRequest = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

// A fresh project under the temporary folder, named `prefix` and this
// process's id, holding "fixture/" with 200 small files.
inline std::filesystem::path make_project(const std::string& prefix) {
  namespace fs = std::filesystem;
  const fs::path project = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
  fs::create_directories(project / "fixture");
  for (int i = 0; i < 200; ++i) std::ofstream(project / "fixture" / ("file-" + std::to_string(i) + ".txt")) << i;
  return project;
}

// Writes the tools of orv-core's tools/list reply to "tools.json" in
// `project`, for the baseline to serve exactly the same definitions.
inline void write_tools_file(const std::filesystem::path& project, const std::string& reply) {
  auto listed = orv::util::parse_json(reply);
  if (!listed || !(*listed)["result"]["tools"].is_array()) die("orv-core's tools/list");
  std::ofstream(project / "tools.json") << (*listed)["result"]["tools"].dump();
}

struct Times {
  std::vector<double> us;
  double at(double q) {
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))];
  }
};

template <class Send>
void time_requests(Send& send, const std::string& request, int count, Times& into) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const std::string reply = send(request);
    into.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (reply.find("\"result\"") == std::string::npos) die("a failed reply: " + reply.substr(0, 200));
  }
}

// Times tools/list and a listing of "fixture" through both servers, in ten
// rounds of `requests / 10` each after a dropped warm-up of 50, and prints
// the table under the heading `title`.
template <class SendOurs, class SendBase>
void compare(const char* title, int requests, SendOurs ours, SendBase base) {
  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  const std::string call =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"qc_workspace_list_dir","arguments":{"path":"fixture"}}})";
  Times ours_list, base_list, ours_call, base_call;
  const int rounds = 10, per_round = std::max(1, requests / rounds);
  time_requests(ours, list, 50, ours_list);  // warm-up, dropped
  time_requests(base, list, 50, base_list);
  ours_list.us.clear();
  base_list.us.clear();
  for (int r = 0; r < rounds; ++r) {
    time_requests(ours, list, per_round, ours_list);
    time_requests(base, list, per_round, base_list);
    time_requests(ours, call, per_round, ours_call);
    time_requests(base, call, per_round, base_call);
  }

  std::printf("%-36s %12s %12s %9s\n", title, "p50", "p99", "p50 ratio");
  const auto row = [](const char* name, Times& t, double base_p50) {
    const double p50 = t.at(0.5);
    std::printf("%-36s %9.1f us %9.1f us %8.2fx\n", name, p50, t.at(0.99), p50 / base_p50);
  };
  const double base_list_p50 = base_list.at(0.5), base_call_p50 = base_call.at(0.5);
  row("tools/list  SDK baseline (Node)", base_list, base_list_p50);
  row("tools/list  orv-core", ours_list, base_list_p50);
  row("list_dir    SDK baseline (Node)", base_call, base_call_p50);
  row("list_dir    orv-core", ours_call, base_call_p50);
}

}  // namespace orv::bench
