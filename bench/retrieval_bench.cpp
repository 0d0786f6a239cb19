// What the socket road costs `mem retrieval-bench`: one pass of a 20-entry
// golden file graded over the running daemon, against the same pass graded
// in this process with `--local`, both as whole `orv-core` processes on the
// same memory.db of word-only chunks (the keyword leg answers, so no model
// loads on either side). The two run alternately, round after round; the
// figure is the ratio of the medians (daemon over local) with both p99s.
// The bar is 0, so every graded run passes: any exit code but 0 (the
// transport failing every query included) counts as failed.
// Not a test; run by hand on an optimised build:
//   build/release/orv-core/bench_retrieval_bench path/to/orv-core [chunks...]
// The project goes to a scratch folder removed at exit, with the worker the
// daemon started there.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_child.h"
#include "daemon_socket.h"
#include "support/temp_dir.h"
#include "word_corpus.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::quantile;
using orv::bench::us_since;

// A fresh folder under the system's temporary folder, removed with the
// object (and whatever the daemon left in it).
using orv::bench::run_cli;

struct Method {
  const char* name;
  std::vector<std::string> args;
  std::vector<double> us{};
  long failures = 0;
};

// 20 entries of two common words each, the first word expected back.
void write_golden(const fs::path& path, const std::vector<std::string>& words) {
  std::mt19937 rng(13);
  std::uniform_int_distribution<std::size_t> pick(0, 300);
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < 20; ++i) {
    const std::string a = words[pick(rng)], b = words[pick(rng)];
    entries.push_back({{"id", "e" + std::to_string(i)}, {"expect", {a}}, {"queries", {a + " " + b}}});
  }
  fs::create_directories(path.parent_path());
  std::ofstream(path) << nlohmann::json{{"floor", 0.0}, {"pass_bar", 0.0}, {"entries", entries}}.dump(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s path/to/orv-core [chunks...]\n", argv[0]);
    return 2;
  }
  const fs::path binary = fs::absolute(argv[1]);
  const std::vector<std::size_t> sizes = orv::bench::chunk_sizes(argc, argv, 2, {10000});
  ::unsetenv("ORT_DYLIB_PATH");
  ::setenv("ORV_MEMORY_EMBED_MODEL", "minilm", 1);  // the daemon and the command agree
  // Its destructor also ends the worker the daemon starts in the project.
  const orv::testing::TempDir scratch_dir;
  const fs::path& scratch = scratch_dir.path();
  const auto words = orv::bench::vocabulary();
  constexpr int kRounds = 15;
  int code = 0;

  std::printf("%-9s %-40s %10s %10s %7s\n", "chunks", "method", "p50 ms", "p99 ms", "failed");
  for (std::size_t chunks : sizes) {
    const fs::path project = scratch / ("p" + std::to_string(chunks));
    fs::create_directories(project);
    orv::bench::fill_notes(project / "memory.db", chunks, words);
    write_golden(project / ".orv" / "retrieval-golden.json", words);

    const pid_t daemon = orv::bench::fork_daemon(binary, project, scratch / "daemon.err");
    if (!orv::bench::wait_alive(project / ".orv" / "daemon.sock", daemon)) {
      std::fprintf(stderr, "the daemon did not come up; see %s\n", (scratch / "daemon.err").c_str());
      ::kill(daemon, SIGKILL);
      ::waitpid(daemon, nullptr, 0);
      return 1;
    }

    Method socket{"mem retrieval-bench (over the daemon)", {"mem", "retrieval-bench", "--passes", "1"}};
    Method local{"mem retrieval-bench --local", {"mem", "retrieval-bench", "--local", "--passes", "1"}};
    for (int round = -1; round < kRounds; ++round) {  // round -1 warms up
      for (Method* m : {&socket, &local}) {
        const auto t0 = Clock::now();
        const int exit = run_cli(binary, project, m->args);
        const double us = us_since(t0);
        if (round < 0) continue;
        m->us.push_back(us);
        if (exit != 0) ++m->failures;
      }
    }
    for (const Method* m : {&socket, &local}) {
      std::printf("%-9zu %-40s %10.2f %10.2f %7ld\n", chunks, m->name, quantile(m->us, 0.5) / 1000,
                  quantile(m->us, 0.99) / 1000, m->failures);
      if (m->failures) code = 1;
    }
    std::printf("%-9zu daemon / local (p50): %.2f\n", chunks, quantile(socket.us, 0.5) / quantile(local.us, 0.5));

    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
  }
  return code;
}
