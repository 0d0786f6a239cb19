// What one daemon `search` costs over its Unix socket (connect, request
// line, reply, close), on memory.db files of 1k, 10k and 100k chunks, beside
// baselines measured in the same run:
//   - plain FTS5: a `fts5(text)` table of the same texts in a file of its
//     own, asked what the daemon's keyword leg asks its index (the match
//     expression orv builds from the query, with its stop words, term cap
//     and widenings, on the text column; bm25 over the same candidate pool
//     of 500; the first top_k rows read with their texts);
//   - the same search in this process (the daemon's recall body on a
//     read-only connection to the same file);
//   - that search again on a thread of this process that sleeps between
//     searches and is woken for each, as the daemon's loop thread is: what
//     a search costs when it starts on an idle CPU, without the socket;
//   - a bare Unix-socket echo of the same request line, which is what the
//     socket alone costs.
// The daemon's figure is reported as ratios (of the medians and of the
// p99s) to plain FTS5, to the in-process search, to that search on the
// woken thread, and to the woken thread's search plus the echo (query by
// query), which is the least a daemon that sleeps between requests can
// cost; its overhead (daemon minus in-process) as a ratio to the echo.
// The methods run interleaved query by query; p50 and p99 over all rounds,
// and the hits each side returned. The chunks hold words only (no vectors,
// no runtime), so both sides take the keyword leg. The notes are indexed by
// the sync itself from bullet files in the project (bench/synced_notes.h),
// so the full-text index is in the state a project's is; its segment count
// is printed with each size.
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_daemon_search path/to/orv-core [chunks...]
// The projects go to a scratch folder under the system's temporary folder
// and are removed at exit.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "daemon_socket.h"
#include "plain_fts.h"
#include "synced_notes.h"
#include "word_corpus.h"
#include "daemon/search_command.h"
#include "db/database.h"
#include "memory/fts_leg.h"
#include "sqlite/sqlite.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::connect_unix;
using orv::bench::EchoServer;
using orv::bench::round_trip;
using orv::bench::chunk_sizes;
using orv::bench::quantile;
using orv::bench::wait_alive;
using orv::bench::us_since;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_daemon_search: %s\n", what.c_str());
  std::exit(1);
}

// A thread that sleeps until it is handed a search, runs it and hands the
// hits back: the in-process search as a woken daemon thread runs it.
class WokenSearcher {
 public:
  WokenSearcher() : thread_([this] { serve(); }) {}
  ~WokenSearcher() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  WokenSearcher(const WokenSearcher&) = delete;
  WokenSearcher& operator=(const WokenSearcher&) = delete;

  orv::Result<orv::daemon::Hits> run(const orv::daemon::RecallJob& job) {
    std::unique_lock lock(mu_);
    job_ = &job;
    wake_.notify_one();
    done_.wait(lock, [this] { return job_ == nullptr; });
    return std::move(*result_);
  }

 private:
  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
      if (stop_) return;
      result_.emplace(orv::daemon::recall_task(*job_));
      job_ = nullptr;
      done_.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, done_;
  const orv::daemon::RecallJob* job_ = nullptr;
  std::optional<orv::Result<orv::daemon::Hits>> result_;
  bool stop_ = false;
  std::thread thread_;
};

// The results of one daemon reply.
std::size_t reply_hits(const std::string& reply) {
  std::size_t n = 0;
  for (auto at = reply.find("\"chunk_id\":"); at != std::string::npos; at = reply.find("\"chunk_id\":", at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s path/to/orv-core [chunks...]\n", argv[0]);
    return 2;
  }
  const fs::path binary = fs::absolute(argv[1]);
  const std::vector<std::size_t> sizes = chunk_sizes(argc, argv, 2, {1000, 10000, 100000});
  ::unsetenv("ORT_DYLIB_PATH");  // both sides keyword-only, the same work
  // Its destructor also ends the workers the daemons start in the projects.
  const orv::testing::TempDir scratch_dir;
  const fs::path& scratch = scratch_dir.path();
  const auto words = orv::bench::vocabulary();
  constexpr int kQueries = 200;
  constexpr int kRounds = 2;
  constexpr std::size_t kTopK = 10;
  int code = 0;

  std::printf("%-9s %-24s %10s %10s   %9s %9s %9s\n", "chunks", "method", "p50 us", "p99 us", "p50 x", "p99 x",
              "hits");
  for (std::size_t chunks : sizes) {
    const fs::path project = scratch / ("p" + std::to_string(chunks));
    fs::create_directories(project);
    const orv::bench::SyncedNotes filled = orv::bench::sync_notes(project, chunks, words);
    std::printf("%-9zu (%lld chunk rows synced, %lld full-text segments)\n", chunks,
                static_cast<long long>(filled.chunks), static_cast<long long>(filled.fts_segments));
    orv_bench::copy_into_plain_fts(project / "memory.db", scratch / ("plain" + std::to_string(chunks) + ".db"));
    orv_bench::PlainFts plain(scratch / ("plain" + std::to_string(chunks) + ".db"));

    const pid_t daemon = orv::bench::fork_daemon(binary, project, scratch / "daemon.err");
    const fs::path socket = project / ".orv" / "daemon.sock";
    if (!wait_alive(socket, daemon)) {
      std::fprintf(stderr, "the daemon did not come up; see %s\n",
                   (scratch / "daemon.err").c_str());
      ::kill(daemon, SIGKILL);
      ::waitpid(daemon, nullptr, 0);
      return 1;
    }

    auto reader = orv::db::Database::new_memory_readonly((project / "memory.db").string());
    if (!reader) die("read-only open: " + reader.error().chain());
    const fs::path echo_socket = project / "echo.sock";
    EchoServer echo(echo_socket, 1, 64);
    WokenSearcher woken;

    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> pick(0, 400);  // common enough to hit
    std::vector<std::string> queries;
    for (int q = 0; q < kQueries; ++q) queries.push_back(words[pick(rng)] + " " + words[pick(rng)]);

    std::vector<double> daemon_us, local_us, woken_us, echo_us, plain_us;
    std::size_t daemon_hits = 0, local_hits = 0, woken_hits = 0, plain_hits = 0;
    long failures = 0;
    for (int round = -1; round < kRounds; ++round) {  // round -1 warms up
      for (const auto& q : queries) {
        const std::string line = "{\"cmd\":\"search\",\"payload\":{\"query\":\"" + q +
                                 "\",\"fast\":true,\"top_k\":" + std::to_string(kTopK) + "}}\n";
        auto t0 = Clock::now();
        const std::string reply = round_trip(socket, line);
        const double d = us_since(t0);
        if (reply.find("\"ok\":true") == std::string::npos) ++failures;

        t0 = Clock::now();
        const std::size_t p_hits = plain.search(q, kTopK, [](std::int64_t, std::string) {});
        const double p = us_since(t0);

        orv::daemon::RecallJob job;
        job.query = q;
        job.top_k = kTopK;
        job.fast = true;
        job.db = *reader;
        t0 = Clock::now();
        auto hits = orv::daemon::recall_task(job);
        const double l = us_since(t0);
        if (!hits) ++failures;

        t0 = Clock::now();
        auto woken_result = woken.run(job);
        const double w = us_since(t0);
        if (!woken_result) ++failures;

        t0 = Clock::now();
        if (round_trip(echo_socket, line).empty()) ++failures;
        const double e = us_since(t0);
        if (round >= 0) {
          daemon_us.push_back(d);
          local_us.push_back(l);
          woken_us.push_back(w);
          echo_us.push_back(e);
          plain_us.push_back(p);
          daemon_hits += reply_hits(reply);
          local_hits += hits ? hits->size() : 0;
          woken_hits += woken_result ? woken_result->size() : 0;
          plain_hits += p_hits;
        }
      }
    }
    if (failures) {
      std::fprintf(stderr, "%ld failed requests at %zu chunks\n", failures, chunks);
      code = 1;
    }
    std::vector<double> overhead;
    for (std::size_t i = 0; i < daemon_us.size(); ++i)
      overhead.push_back(daemon_us[i] - local_us[i]);
    const double fp50 = quantile(plain_us, 0.5), fp99 = quantile(plain_us, 0.99);
    const double lp50 = quantile(local_us, 0.5), lp99 = quantile(local_us, 0.99);
    const double wp50 = quantile(woken_us, 0.5), wp99 = quantile(woken_us, 0.99);
    const double dp50 = quantile(daemon_us, 0.5), dp99 = quantile(daemon_us, 0.99);
    const double ep50 = quantile(echo_us, 0.5);
    std::printf("%-9zu %-24s %10.1f %10.1f   %9s %9s %9zu\n", chunks, "plain FTS5", fp50, fp99, "", "",
                plain_hits);
    std::printf("%-9zu %-24s %10.1f %10.1f   %9.2f %9.2f %9zu\n", chunks, "in-process search", lp50, lp99,
                lp50 / fp50, lp99 / fp99, local_hits);
    std::printf("%-9zu %-24s %10.1f %10.1f   %9.2f %9.2f %9zu\n", chunks, "in-process, woken thread",
                wp50, wp99, wp50 / fp50, wp99 / fp99, woken_hits);
    std::printf("%-9zu %-24s %10.1f %10.1f   %9.2f %9.2f %9zu\n", chunks, "daemon search", dp50, dp99,
                dp50 / fp50, dp99 / fp99, daemon_hits);
    std::printf("%-9zu %-24s %10.1f %10.1f   %9.2f %9.2f\n", chunks, "daemon / in-process", dp50, dp99,
                dp50 / lp50, dp99 / lp99);
    std::printf("%-9zu %-24s %10.1f %10.1f   %9.2f %9.2f\n", chunks, "daemon / woken thread", dp50, dp99,
                dp50 / wp50, dp99 / wp99);
    // What a daemon that sleeps between requests cannot go below: the
    // search as the woken thread runs it, and the socket's round trip.
    std::vector<double> floor_us;
    for (std::size_t i = 0; i < woken_us.size(); ++i) floor_us.push_back(woken_us[i] + echo_us[i]);
    std::printf("%-9zu %-24s %10.1f %10.1f   %9.2f %9.2f\n", chunks, "daemon / woken + echo", dp50, dp99,
                dp50 / quantile(floor_us, 0.5), dp99 / quantile(floor_us, 0.99));
    std::printf("%-9zu %-24s %10.1f %10.1f\n", chunks, "socket echo", ep50, quantile(echo_us, 0.99));
    std::printf("%-9zu %-24s %10.1f %10.1f   %9.2f\n", chunks, "daemon minus in-process",
                quantile(overhead, 0.5), quantile(overhead, 0.99), quantile(overhead, 0.5) / ep50);

    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
  }
  std::printf("x: over plain FTS5 (the daemon / ... lines: over that search; the overhead: over the echo)\n");
  return code;
}
