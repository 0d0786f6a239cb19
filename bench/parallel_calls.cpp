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
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "mcp_echo_bench.h"
#include "process/spawn.h"

using namespace orv::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 4;
constexpr const char* kArgs = R"({"ms":200})";

// Runs orv-core with `args` in the project; its wall time in milliseconds.
double timed_run(const std::string& orv, const fs::path& project, std::vector<std::string> args) {
  orv::process::SpawnOptions options;
  options.argv = {orv};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = project;
  // The process guard counts every orv-core of the machine; the runs here
  // are short and one at a time, so other work elsewhere must not refuse them.
  options.env = {{"ORV_PROJECT_PATH", project.string()},
                 {"HOME", project.string()},
                 {"DEBUG", std::nullopt},
                 {"ORV_MAX_PROCESSES", "1000"}};
  options.out = orv::process::Stdio::pipe;
  options.err = orv::process::Stdio::pipe;
  const auto start = Clock::now();
  auto output = orv::process::run(options);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!output) die("run: " + output.error().message());
  if (!output->status.success() || output->out.find("slept") == std::string::npos) {
    die("orv-core " + args.front() + " failed (" + std::to_string(output->status.code) + "): " + output->out +
        output->err);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_parallel_calls path/to/orv-core [rounds]");
  const std::string orv = fs::absolute(argv[1]).string();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  char pattern[] = "/tmp/orv-bench-parallel-XXXXXX";
  if (!::mkdtemp(pattern)) die("mkdtemp failed");
  const fs::path project = pattern;
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{project};

  {
    auto db = orv::db::Database::new_((project / "orv-core.db").string());
    if (!db) die("core database: " + db.error().chain());
    // Only the fixture server: a refresh or a lookup reaches nothing else.
    auto servers = (*db)->list_servers();
    if (!servers) die("servers: " + servers.error().chain());
    for (const auto& s : *servers) (void)(*db)->remove_server(s.name);
    const std::string fixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";
    auto id = (*db)->upsert_server("fixture", orv::db::MCPConnectionType::STDIO{"node", {fixture}}, std::nullopt);
    if (!id) die("register: " + id.error().chain());
  }

  std::string spec;
  for (int i = 0; i < kCalls; ++i) spec += i ? ",fixture:sleep" : "fixture:sleep";

  std::vector<double> parallel, sequential;
  for (int r = 0; r < rounds; ++r) {
    parallel.push_back(timed_run(orv, project, {"parallel-custom", spec, "--args", kArgs}));
    double sum = 0;
    for (int i = 0; i < kCalls; ++i) sum += timed_run(orv, project, {"call", "fixture", "sleep", kArgs});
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
