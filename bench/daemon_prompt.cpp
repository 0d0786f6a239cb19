// What one `prompt` costs a coding assistant's hook: a warm daemon's whole
// prompt pipeline over its Unix socket (connect, request line, reply,
// close), on memory.db files of 1k, 10k and 100k chunks, beside the two
// baselines measured in the same run, query by query:
//   - a bare Unix-socket echo of the same request line (what the socket
//     alone costs);
//   - the plain search of the same query in this process on a read-only
//     connection to the same file (the work a prompt cannot avoid).
// The prompt's figures are reported as a ratio to echo plus search, and
// its p95 and p99 as a ratio to its own median (the tail): over the whole
// mix of queries, and with each prompt over its own query's median, which
// takes out how much the queries' costs differ. The plain search's tail is
// shown both ways too, as the spread the mix itself brings.
//
// The notes are indexed by the sync itself from bullet files in the project
// (bench/synced_notes.h), so memory.db is in the state a project's is.
//
// Two modes: keyword-only (no runtime; both sides take the keyword leg),
// and, with ORV_BENCH_TINY_MODEL naming the tiny test models' "bert" folder
// and ORT_DYLIB_PATH the ONNX Runtime library, with the runtime: every
// chunk carries a vector, the tiny model stands in for the catalogue's
// MiniLM in a scratch model cache, and both sides embed the query.
//
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_daemon_prompt path/to/orv-core [chunks...]
// The projects go to a scratch folder under the system's temporary folder
// and are removed at exit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/search_command.h"
#include "daemon_socket.h"
#include "db/database.h"
#include "embed_runner/embed_runner.h"
#include "memory/embeddings.h"
#include "model_hub/hub_cache.h"
#include "synced_notes.h"
#include "word_corpus.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::EchoServer;
using orv::bench::chunk_sizes;
using orv::bench::quantile;
using orv::bench::round_trip;
using orv::bench::wait_alive;
using orv::bench::us_since;

constexpr std::size_t kDim = 384;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_daemon_prompt: %s\n", what.c_str());
  std::exit(1);
}

// The tiny model in `cache` as the model cache holds the catalogue's MiniLM.
void place_tiny_model(const fs::path& cache, const fs::path& tiny) {
  const auto spec = orv::embed_runner::catalog_spec(orv::embed_runner::CatalogModel::MiniLmL6Quantized);
  const fs::path snapshot =
      cache / orv::model_hub::repo_folder_name(spec.repo) / "snapshots" / spec.revision;
  std::error_code ec;
  fs::create_directories((snapshot / spec.onnx_file).parent_path());
  fs::copy_file(tiny / "model.onnx", snapshot / spec.onnx_file, ec);
  for (const std::string& file : spec.extra_files) {
    fs::create_directories((snapshot / file).parent_path());
    fs::copy_file(tiny / fs::path(file).filename(), snapshot / file, ec);
  }
}

// A unit vector per chunk, the same for every run.
std::vector<float> unit_vector(std::size_t chunk) {
  std::mt19937 rng(static_cast<unsigned>(chunk * 2654435761u));
  std::normal_distribution<float> n(0, 1);
  std::vector<float> v(kDim);
  double norm = 0;
  for (float& x : v) {
    x = n(rng);
    norm += static_cast<double>(x) * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

struct Figures {
  std::vector<double> prompt, echo, search;
  std::vector<std::size_t> query;  // which query each sample asked
  long failures = 0;
};

// Each sample over the median of its own query's samples: the spread left
// once the queries' differing costs are taken out (a stall shows here as
// it does over the whole mix, a costlier query does not).
std::vector<double> over_own_query(const std::vector<double>& v, const std::vector<std::size_t>& query) {
  std::map<std::size_t, std::vector<double>> by_query;
  for (std::size_t i = 0; i < v.size(); ++i) by_query[query[i]].push_back(v[i]);
  std::map<std::size_t, double> median;
  for (const auto& [q, samples] : by_query) median[q] = quantile(samples, 0.5);
  std::vector<double> out;
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(v[i] / median[query[i]]);
  return out;
}

Figures measure(const fs::path& binary, const fs::path& project, const fs::path& scratch,
                const std::vector<std::string>& queries) {
  Figures f;
  const pid_t daemon = orv::bench::fork_daemon(binary, project, scratch / "daemon.err");
  const fs::path socket = project / ".orv" / "daemon.sock";
  if (!wait_alive(socket, daemon)) {
    ::kill(daemon, SIGKILL);
    ::waitpid(daemon, nullptr, 0);
    die("the daemon did not come up; see " + (scratch / "daemon.err").string());
  }
  auto reader = orv::db::Database::new_memory_readonly((project / "memory.db").string());
  if (!reader) die("read-only open: " + reader.error().chain());
  EchoServer echo(project / "echo.sock", 1, 64);

  constexpr int kRounds = 20;  // 480 prompts: enough for a p99 that is not one outlier
  for (int round = -1; round < kRounds; ++round) {  // round -1 warms up
    for (std::size_t q = 0; q < queries.size(); ++q) {
      // A fresh prompt text each time, so the buffer's duplicate check never
      // turns a prompt into less work than a person's.
      const std::string prompt =
          "what did we decide about " + queries[q] + " (" + std::to_string(round) + ")";
      const nlohmann::json hook = {{"prompt", prompt}, {"session_id", "bench"}};
      const nlohmann::json request = {{"cmd", "prompt"}, {"payload", {{"hook_json", hook.dump()}}}};
      const std::string line = request.dump() + "\n";

      auto t0 = Clock::now();
      const std::string reply = round_trip(socket, line);
      const double p = us_since(t0);
      if (reply.find("\"ok\":true") == std::string::npos) ++f.failures;

      t0 = Clock::now();
      if (round_trip(project / "echo.sock", line).empty()) ++f.failures;
      const double e = us_since(t0);

      orv::daemon::RecallJob job;
      job.query = queries[q];
      job.top_k = 10;
      job.fast = true;
      job.db = *reader;
      t0 = Clock::now();
      if (!orv::daemon::recall_task(job)) ++f.failures;
      const double s = us_since(t0);
      if (round >= 0) {
        f.prompt.push_back(p);
        f.echo.push_back(e);
        f.search.push_back(s);
        f.query.push_back(q);
      }
    }
  }
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  return f;
}

void report(std::size_t chunks, const char* mode, const Figures& f) {
  auto row = [&](const char* what, const std::vector<double>& v) {
    std::printf("%-8zu %-8s %-16s %9.0f %9.0f %9.0f\n", chunks, mode, what, quantile(v, 0.5),
                quantile(v, 0.95), quantile(v, 0.99));
  };
  row("prompt", f.prompt);
  row("socket echo", f.echo);
  row("plain search", f.search);
  std::vector<double> base;
  for (std::size_t i = 0; i < f.echo.size(); ++i) base.push_back(f.echo[i] + f.search[i]);
  std::printf("%-8zu %-8s %-16s %9.2f %9.2f %9.2f\n", chunks, mode, "prompt / (e+s)",
              quantile(f.prompt, 0.5) / quantile(base, 0.5),
              quantile(f.prompt, 0.95) / quantile(base, 0.95),
              quantile(f.prompt, 0.99) / quantile(base, 0.99));
  // How far the prompt's tail stands from its middle.
  std::printf("%-8zu %-8s %-16s %9.2f %9.2f %9.2f\n", chunks, mode, "prompt / its p50", 1.0,
              quantile(f.prompt, 0.95) / quantile(f.prompt, 0.5),
              quantile(f.prompt, 0.99) / quantile(f.prompt, 0.5));
  // The same with each query's own median: the mix's spread is the plain
  // search's too (its own line shows how much).
  const auto own = over_own_query(f.prompt, f.query);
  const auto own_search = over_own_query(f.search, f.query);
  std::printf("%-8zu %-8s %-16s %9.2f %9.2f %9.2f\n", chunks, mode, "prompt / query's", quantile(own, 0.5),
              quantile(own, 0.95), quantile(own, 0.99));
  std::printf("%-8zu %-8s %-16s %9.2f %9.2f %9.2f\n", chunks, mode, "search / its p50", 1.0,
              quantile(f.search, 0.95) / quantile(f.search, 0.5),
              quantile(f.search, 0.99) / quantile(f.search, 0.5));
  std::printf("%-8zu %-8s %-16s %9.2f %9.2f %9.2f\n", chunks, mode, "search / query's", quantile(own_search, 0.5),
              quantile(own_search, 0.95), quantile(own_search, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s path/to/orv-core [chunks...]\n", argv[0]);
    return 2;
  }
  const fs::path binary = fs::absolute(argv[1]);
  const std::vector<std::size_t> sizes = chunk_sizes(argc, argv, 2, {1000, 10000, 100000});
  // Its destructor also ends the workers the daemons start in the projects.
  const orv::testing::TempDir scratch_dir;
  const fs::path& scratch = scratch_dir.path();
  const auto words = orv::bench::vocabulary();

  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> pick(0, 400);  // common enough to hit
  std::vector<std::string> queries;
  for (int q = 0; q < 24; ++q) queries.push_back(words[pick(rng)] + " " + words[pick(rng)]);

  const char* tiny = std::getenv("ORV_BENCH_TINY_MODEL");
  const char* ort = std::getenv("ORT_DYLIB_PATH");
  const std::string ort_path = ort ? ort : "";
  const bool runtime = tiny && *tiny && !ort_path.empty();
  ::setenv("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9", 1);  // nothing is fetched

  bool failed = false;
  std::printf("%-8s %-8s %-16s %9s %9s %9s   (microseconds; rows with a slash are ratios)\n", "chunks", "mode",
              "what", "p50", "p95", "p99");
  for (const std::size_t chunks : sizes) {
    for (const bool with_runtime : {false, true}) {
      if (with_runtime && !runtime) continue;
      const fs::path project =
          scratch / ((with_runtime ? "rt" : "kw") + std::to_string(chunks));
      fs::create_directories(project);
      if (with_runtime) {
        ::setenv("ORT_DYLIB_PATH", ort_path.c_str(), 1);
        ::setenv("ORV_MODEL_CACHE_DIR", (scratch / "models").c_str(), 1);
        ::setenv("ORV_MEMORY_EMBED_MODEL", "minilm", 1);
        place_tiny_model(scratch / "models", tiny);
        orv::bench::sync_notes(project, chunks, words, unit_vector,
                               orv::memory::embeddings::active_embed_model().model_id);
      } else {
        ::unsetenv("ORT_DYLIB_PATH");
        orv::bench::sync_notes(project, chunks, words);
      }
      const Figures f = measure(binary, project, scratch, queries);
      if (f.failures) {
        std::fprintf(stderr, "%ld failed requests at %zu chunks\n", f.failures, chunks);
        failed = true;
      }
      report(chunks, with_runtime ? "runtime" : "keyword", f);
    }
  }
  if (!runtime)
    std::printf("(runtime mode skipped: set ORV_BENCH_TINY_MODEL and ORT_DYLIB_PATH)\n");
  return failed ? 1 : 0;
}
