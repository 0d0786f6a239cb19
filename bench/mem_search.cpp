// What a memory search costs a person or a hook at the command line: one
// `orv-core mem search <query>` process and one `orv-core context
// --memories-only --prompt <query>` process, each asking the running daemon,
// beside two baselines measured in the same run on the same memory.db of
// 10k word-only chunks:
//   - `orv-core version`: what starting the program costs at all;
//   - the daemon's bare `search` round trip over its socket (the same query
//     and top_k), which is the search alone without a command-line process.
// Each figure is reported as p50 and p99 and as ratios of the medians to
// both baselines. The methods run interleaved query by query. A command
// that fails is counted and reported (`context --memories-only --prompt`
// prints nothing useful without memory.db's answers, so its failures show).
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_mem_search path/to/orv-core [chunks...]
// The project goes to a scratch folder under the system's temporary folder
// and is removed at exit, with the worker the daemon started there.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli_child.h"
#include "daemon_socket.h"
#include "support/temp_dir.h"
#include "word_corpus.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::quantile;
using orv::bench::round_trip;
using orv::bench::us_since;

using orv::bench::run_cli;

struct Method {
  const char* name;
  std::vector<double> us{};
  long failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s path/to/orv-core [chunks...]\n", argv[0]);
    return 2;
  }
  const fs::path binary = fs::absolute(argv[1]);
  const std::vector<std::size_t> sizes = orv::bench::chunk_sizes(argc, argv, 2, {10000});
  ::unsetenv("ORT_DYLIB_PATH");  // keyword-only: the daemon's search needs no model
  // Its destructor also ends the worker the daemon starts in the project.
  const orv::testing::TempDir scratch_dir;
  const fs::path& scratch = scratch_dir.path();
  const auto words = orv::bench::vocabulary();
  constexpr int kQueries = 40;
  constexpr int kRounds = 2;
  constexpr int kTopK = 10;
  int code = 0;

  std::printf("%-9s %-34s %10s %10s   %11s %11s %7s\n", "chunks", "method", "p50 ms", "p99 ms", "x version",
              "x search", "failed");
  for (std::size_t chunks : sizes) {
    const fs::path project = scratch / ("p" + std::to_string(chunks));
    fs::create_directories(project);
    orv::bench::fill_notes(project / "memory.db", chunks, words);

    const pid_t daemon = orv::bench::fork_daemon(binary, project, scratch / "daemon.err");
    const fs::path socket = project / ".orv" / "daemon.sock";
    if (!orv::bench::wait_alive(socket, daemon)) {
      std::fprintf(stderr, "the daemon did not come up; see %s\n", (scratch / "daemon.err").c_str());
      ::kill(daemon, SIGKILL);
      ::waitpid(daemon, nullptr, 0);
      return 1;
    }

    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> pick(0, 400);  // common enough to hit
    std::vector<std::string> queries;
    for (int q = 0; q < kQueries; ++q) queries.push_back(words[pick(rng)] + " " + words[pick(rng)]);

    Method version{"orv-core version"};
    Method bare{"daemon search round trip"};
    Method search{"orv-core mem search"};
    Method context{"orv-core context --memories-only"};
    for (int round = -1; round < kRounds; ++round) {  // round -1 warms up
      for (const auto& q : queries) {
        const auto timed = [&](Method& m, auto&& run) {
          const auto t0 = Clock::now();
          const bool ok = run();
          const double us = us_since(t0);
          if (round < 0) return;
          m.us.push_back(us);
          if (!ok) ++m.failures;
        };
        timed(version, [&] { return run_cli(binary, project, {"version"}) == 0; });
        timed(bare, [&] {
          const std::string line = "{\"cmd\":\"search\",\"payload\":{\"query\":\"" + q +
                                   "\",\"top_k\":" + std::to_string(kTopK) + "}}\n";
          return round_trip(socket, line).find("\"ok\":true") != std::string::npos;
        });
        timed(search, [&] {
          return run_cli(binary, project, {"mem", "search", q, "--top-k", std::to_string(kTopK)}) == 0;
        });
        timed(context, [&] {
          return run_cli(binary, project, {"context", "--memories-only", "--prompt", q}) == 0;
        });
      }
    }

    const double version_p50 = quantile(version.us, 0.5);
    const double bare_p50 = quantile(bare.us, 0.5);
    for (const Method* m : {&version, &bare, &search, &context}) {
      const double p50 = quantile(m->us, 0.5);
      std::printf("%-9zu %-34s %10.2f %10.2f   %11.2f %11.2f %7ld\n", chunks, m->name, p50 / 1000,
                  quantile(m->us, 0.99) / 1000, p50 / version_p50, p50 / bare_p50, m->failures);
      if (m->failures) code = 1;
    }

    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
  }
  std::printf("x version: p50 over `orv-core version`; x search: p50 over the daemon's bare search round trip\n");
  return code;
}
