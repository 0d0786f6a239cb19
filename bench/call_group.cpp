// What one `call-group` run saves over separate calls: a group of eight
// branches, each the fixture server's `sleep` (200 ms) on its own registered
// copy of the server, at width 8, against eight `call` runs of the same tool
// one after another, each a whole orv-core process with its own server child
// and handshake. Reported as the median wall time of each over the rounds and
// the ratio sequential/group.
//
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_call_group path/to/orv-core [rounds]
// Needs node on PATH and the interop packages installed (scripts/setup.sh).
// The project is a scratch folder under the system's temporary folder,
// removed at exit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_project.h"
#include "mcp_echo_bench.h"

using namespace orv::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kBranches = 8;
constexpr const char* kArgs = R"({"ms":200})";

std::string server_name(int i) { return "nap" + std::to_string(i + 1); }


}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_call_group path/to/orv-core [rounds]");
  const std::string orv = fs::absolute(argv[1]).string();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  std::vector<std::string> names;
  for (int i = 0; i < kBranches; ++i) names.push_back(server_name(i));
  const FixtureProject project("call-group", names);

  std::string steps;
  for (int i = 0; i < kBranches; ++i) {
    if (i) steps += ",";
    steps += R"({"server":")" + server_name(i) + R"(","tool":"sleep","args":)" + kArgs + "}";
  }
  const std::string spec = R"({"width":8,"steps":[)" + steps + "]}";
  const std::string all_ok = R"("ok":)" + std::to_string(kBranches) + ",";

  std::vector<double> group, sequential;
  for (int r = 0; r < rounds; ++r) {
    group.push_back(project.timed_run(orv, {"call-group", spec}, all_ok));
    double sum = 0;
    for (int i = 0; i < kBranches; ++i)
      sum += project.timed_run(orv, {"call", server_name(i), "sleep", kArgs}, "slept");
    sequential.push_back(sum);
  }
  const double g = quantile(group, 0.5), s = quantile(sequential, 0.5);
  std::printf("%d branches of a tool sleeping 200 ms on %d servers, width 8, median of %d rounds\n", kBranches,
              kBranches, rounds);
  std::printf("%-36s %10s\n", "run", "median ms");
  std::printf("%-36s %10.1f\n", "call-group (one process)", g);
  std::printf("%-36s %10.1f\n", "call x8 in sequence (eight runs)", s);
  std::printf("ratio sequential/group: %.2f\n", s / g);
  return 0;
}
