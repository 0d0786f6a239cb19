// What running tool calls side by side saves: one `parallel-custom` run of
// four calls to the fixture server's `sleep` (200 ms each) against four
// `call` runs of the same tool one after another, each a whole orv-core
// process with its own server child and handshake. Reported as the median
// wall time of each over the rounds and the ratio sequential/parallel.
//
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_parallel_calls path/to/orv-core [rounds]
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

constexpr int kCalls = 4;
constexpr const char* kArgs = R"({"ms":200})";


}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_parallel_calls path/to/orv-core [rounds]");
  const std::string orv = fs::absolute(argv[1]).string();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  const std::vector<std::string> names{"fixture"};
  const FixtureProject project("parallel", names);

  std::string spec;
  for (int i = 0; i < kCalls; ++i) spec += i ? ",fixture:sleep" : "fixture:sleep";

  std::vector<double> parallel, sequential;
  for (int r = 0; r < rounds; ++r) {
    parallel.push_back(project.timed_run(orv, {"parallel-custom", spec, "--args", kArgs}, "slept"));
    double sum = 0;
    for (int i = 0; i < kCalls; ++i) sum += project.timed_run(orv, {"call", "fixture", "sleep", kArgs}, "slept");
    sequential.push_back(sum);
  }
  const double p = quantile(parallel, 0.5), s = quantile(sequential, 0.5);
  std::printf("%d calls to a tool sleeping 200 ms, median of %d rounds\n", kCalls, rounds);
  std::printf("%-34s %10s\n", "run", "median ms");
  std::printf("%-34s %10.1f\n", "parallel-custom (one process)", p);
  std::printf("%-34s %10.1f\n", "call x4 in sequence (four runs)", s);
  std::printf("ratio sequential/parallel: %.2f\n", s / p);
  return 0;
}
