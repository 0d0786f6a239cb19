// What the client benchmarks share (bench/mcp_client_call.cpp over stdio,
// bench/mcp_http_client.cpp over Streamable HTTP, bench/mcp_pool_call.cpp
// through the pool): a call timed after warm-up calls, the reference server's
// `echo` timed call after call on a connected orv transport, the SDK
// client's own timings read from its baseline script, and the report.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_client/transport.h"
#include "process/spawn.h"

namespace orv::bench {

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

inline double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

// Times `calls` runs of `call` after `warmup` untimed ones, in microseconds.
template <typename Call>
std::vector<double> time_calls(int calls, int warmup, Call call) {
  for (int i = 0; i < warmup; ++i) call();
  std::vector<double> us;
  for (int i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return us;
}

// Shakes hands on `connection`, then times `calls` echo calls after `warmup`
// untimed ones, in microseconds.
inline std::vector<double> time_echo_calls(mcp_client::MCPTransport& connection, int calls, int warmup) {
  if (auto s = connection.connect(); !s) die("connect: " + s.error().message());
  if (auto r = connection.initialize(); !r) die("initialize: " + r.error().message());
  if (auto s = connection.send_notification(); !s) die("initialized: " + s.error().message());
  const nlohmann::json arguments = {{"message", "hi"}};
  auto call = [&] {
    auto result = connection.call_tool("echo", arguments);
    if (!result) die("call: " + result.error().message());
    if ((*result)["content"][0]["text"] != "Echo: hi") die("unexpected answer " + result->dump());
  };
  return time_calls(calls, warmup, call);
}

// Runs a baseline script (`argv`), which prints {"us": [...]}, and returns its timings.
inline std::vector<double> baseline_calls(std::vector<std::string> argv) {
  process::SpawnOptions options;
  options.argv = std::move(argv);
  options.out = process::Stdio::pipe;
  auto output = process::run(options);
  if (!output) die("baseline: " + output.error().message());
  if (!output->status.success()) die("baseline exited with " + std::to_string(output->status.code));
  return nlohmann::json::parse(output->out).at("us").get<std::vector<double>>();
}

inline void report(const std::string& title, const std::string& orv_label, int calls, int warmup,
                   const std::vector<double>& orv, const std::vector<double>& sdk) {
  const int width = static_cast<int>(std::max<std::size_t>(orv_label.size(), 17));
  std::printf("%s, %d calls after %d warm-up calls\n", title.c_str(), calls, warmup);
  std::printf("%-*s %10s %10s\n", width, "client", "median us", "p90 us");
  std::printf("%-*s %10.1f %10.1f\n", width, orv_label.c_str(), quantile(orv, 0.5), quantile(orv, 0.9));
  std::printf("%-*s %10.1f %10.1f\n", width, "SDK Client (Node)", quantile(sdk, 0.5), quantile(sdk, 0.9));
  std::printf("ratio orv/SDK median: %.2f\n", quantile(orv, 0.5) / quantile(sdk, 0.5));
}

}  // namespace orv::bench
