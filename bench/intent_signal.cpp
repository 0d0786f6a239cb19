// What the keyword intent signal costs over the work it cannot avoid, on an
// orv-core.db holding 10,000 intent mappings and 5,000 intent embeddings:
// check_intent_signal on a prompt whose keyword hits, and on one no keyword
// matches (so it embeds the window and scans the stored vectors for the
// semantic floor), each against a bare baseline of one indexed IN lookup of
// the same candidates (a sqlite3 statement prepared once), plus, for the
// semantic prompt, the same embedding of the window and a plain dot-product
// scan of the same vectors held in memory. The signal's own cost includes
// its signal_log insert. The two sides take turns call by call; the report
// gives each side's median and p99 per call and the ratios.
//
// Not a test; `bench_run` runs it with the tiny embedding model, or by hand
// on an optimised build:
//   cmake --build build/release --target bench_intent_signal
//   ORV_BENCH_TINY_MODEL=<models>/bert ORT_DYLIB_PATH=<libonnxruntime.so.1>
//   build/release/orv-core/bench_intent_signal [calls]   (with those two set)
// Without ORV_BENCH_TINY_MODEL both sides share a hashed bag-of-words
// embedder instead (said in the report). The scratch folder under /tmp is
// removed at exit.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "intent_signal/intent_signal.h"
#include "tiny_model.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMappings = 10000;
constexpr int kEmbeddings = 5000;
constexpr int kServers = 50;
constexpr std::size_t kDim = 384;

// "topic417 report" is stored; 16 words, so the lookup binds 1 + 13 + 14 +
// 15 + 7 candidates (the cap of 50 cuts the one-word runs).
constexpr std::string_view kKeywordPrompt =
    "please run the topic417 report for the eu region and mail me the summary after lunch";
// No stored keyword; its vector is stored three times, so the floor finds it.
constexpr std::string_view kSemanticPrompt =
    "summarise yesterday's incidents across the fleet with the noisiest hosts first";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_intent_signal: %s\n", what.c_str());
  std::exit(1);
}

double quantile(std::vector<double> t, double q) {
  std::sort(t.begin(), t.end());
  return t[static_cast<std::size_t>(q * static_cast<double>(t.size() - 1) + 0.5)];
}

// Shared by both sides: the tiny model, or a hashed bag of words.
class Embed {
 public:
  explicit Embed(const fs::path& scratch) : model_(orv::bench::tiny_model(scratch, kDim)) {}
  bool real() const { return model_ != nullptr; }
  std::vector<float> operator()(std::string_view text) const {
    if (model_) {
      const std::vector<std::string> one{std::string(text)};
      auto out = model_->embed(one);
      if (!out || out->empty()) die("embed failed");
      return std::move(out->front());
    }
    std::vector<float> v(kDim, 0.0f);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      v[std::hash<std::string_view>{}(text.substr(start, end - start)) % kDim] += 1.0f;
      start = end + 1;
    }
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    for (float& x : v) x = static_cast<float>(x / std::sqrt(sum));
    return v;
  }

 private:
  std::unique_ptr<orv::embed_runner::TextEmbedder> model_;
};

std::vector<float> unit_vector(std::mt19937& rng) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> v(kDim);
  double sum = 0;
  for (float& x : v) {
    x = normal(rng);
    sum += static_cast<double>(x) * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(sum));
  return v;
}

// 10,000 two-word mappings over 50 servers, and 5,000 random embeddings plus
// three copies of the semantic prompt's vector. Returns the stored vectors
// in row order, for the baseline's scan.
std::vector<std::vector<float>> fill(orv::db::Database& db, const Embed& embed) {
  std::vector<std::vector<float>> vectors;
  std::mt19937 rng(7);
  for (int i = 0; i < kEmbeddings; ++i) vectors.push_back(unit_vector(rng));
  const std::vector<float> semantic = embed(kSemanticPrompt);
  for (int i = 0; i < 3; ++i) vectors.push_back(semantic);
  auto done = db.with([&](orv::db::Connection& c) -> orv::Status {
    if (auto s = c.execute_batch(
            "DELETE FROM intent_embeddings; DELETE FROM intent_mappings; DELETE FROM signal_log;"
            "BEGIN");
        !s)
      return s;
    for (int i = 0; i < kServers; ++i) {
      auto row = c.execute(
          "INSERT OR IGNORE INTO mcp_servers (name, command, args, active) VALUES (?1, 'x', '[]', 1)",
          "server-" + std::to_string(i));
      if (!row) return orv::fail(row.error());
    }
    for (int i = 0; i < kMappings; ++i) {
      auto row = c.execute(
          "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES (?1, ?2, "
          "?3, ?4)",
          "topic" + std::to_string(i) + " report", "server-" + std::to_string(i % kServers),
          "tool_" + std::to_string(i), static_cast<std::int64_t>(1 + i % 7));
      if (!row) return orv::fail(row.error());
    }
    return c.execute_batch("COMMIT");
  });
  if (!done) die("fill: " + done.error().chain());
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    auto row = db.insert_intent_embedding("server-" + std::to_string(i % kServers),
                                          "tool_" + std::to_string(i), "keyword",
                                          "text " + std::to_string(i), vectors[i]);
    if (!row) die("embedding: " + row.error().chain());
  }
  return vectors;
}

// The baseline's lookup: the same candidates through one indexed IN.
struct Bare {
  sqlite3* db = nullptr;
  sqlite3_stmt* lookup = nullptr;
  std::vector<std::string> candidates;

  Bare(const std::string& path, std::string_view prompt)
      : candidates(orv::intent_signal::keyword_candidates(
            orv::intent_signal::extract_scan_window(prompt))) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      die("open");
    sqlite3_exec(db, "PRAGMA busy_timeout = 5000", nullptr, nullptr, nullptr);
    std::string sql =
        "SELECT keyword, server_name, tool_name, priority FROM intent_mappings WHERE keyword IN (";
    for (std::size_t i = 0; i < candidates.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &lookup, nullptr) != SQLITE_OK)
      die(sqlite3_errmsg(db));
  }
  ~Bare() {
    sqlite3_finalize(lookup);
    sqlite3_close(db);
  }
  std::size_t rows() {
    for (std::size_t i = 0; i < candidates.size(); ++i)
      sqlite3_bind_text(lookup, static_cast<int>(i + 1), candidates[i].data(),
                        static_cast<int>(candidates[i].size()), SQLITE_STATIC);
    std::size_t n = 0;
    while (sqlite3_step(lookup) == SQLITE_ROW) {
      for (int c = 0; c < 3; ++c)
        n += static_cast<std::size_t>(sqlite3_column_bytes(lookup, c)) +
             (sqlite3_column_text(lookup, c) ? 1 : 0);
      n += static_cast<std::size_t>(sqlite3_column_int(lookup, 3));
    }
    sqlite3_reset(lookup);
    return n;
  }
};

// A plain dot product over the vectors held in memory; the best score.
float scan(const std::vector<std::vector<float>>& vectors, const std::vector<float>& query) {
  float best = -2.0f;
  for (const auto& v : vectors) {
    float dot = 0.0f;
    for (std::size_t i = 0; i < kDim; ++i) dot += v[i] * query[i];
    best = std::max(best, dot);
  }
  return best;
}

struct Timing {
  double ours50 = 0, ours99 = 0, bare50 = 0, bare99 = 0;
};

Timing measure(int calls, const std::function<void()>& ours, const std::function<void()>& bare) {
  std::vector<double> a, b;
  for (int i = -20; i < calls; ++i) {  // the first twenty warm up
    auto t0 = Clock::now();
    ours();
    const double x = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    t0 = Clock::now();
    bare();
    const double y = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (i < 0) continue;
    a.push_back(x);
    b.push_back(y);
  }
  return {quantile(a, 0.5), quantile(a, 0.99), quantile(b, 0.5), quantile(b, 0.99)};
}

void report(const char* title, const char* baseline, const Timing& t) {
  std::printf("%s\n", title);
  std::printf("  %-52s %9.1f %9.1f\n", "intent_signal::check_intent_signal", t.ours50, t.ours99);
  std::printf("  %-52s %9.1f %9.1f\n", baseline, t.bare50, t.bare99);
  std::printf("  ratio of medians: %.2f   ratio of p99s: %.2f\n", t.ours50 / t.bare50,
              t.ours99 / t.bare99);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 300;
  if (calls < 1) die("calls must be at least 1");
  char folder[] = "/tmp/orv-bench-signal-XXXXXX";
  if (!::mkdtemp(folder)) die("mkdtemp failed");
  const fs::path project = folder;
  fs::create_directories(project / ".orv");
  ::setenv("ORV_PROJECT_PATH", folder, 1);
  ::unsetenv("DEBUG");
  ::unsetenv("ORV_INTENT_SIGNAL_ENABLED");
  ::unsetenv("ORV_INTENT_SEMANTIC_FLOOR");
  ::unsetenv("ORV_INTENT_VERB_LIST");

  {
    const Embed embed(project);
    const orv::intent_signal::Embedder embedder = [&](std::string_view text) {
      return orv::Result<std::vector<float>>(embed(text));
    };
    const std::string path = (project / "orv-core.db").string();
    auto db = orv::db::Database::new_(path);
    if (!db) die("open: " + db.error().chain());
    const auto vectors = fill(**db, embed);

    // Both prompts must take the path they are here for.
    const auto hit = orv::intent_signal::check_intent_signal(**db, kKeywordPrompt, "bench", embedder);
    if (!hit || hit->matches.empty() || hit->matches.front().priority == 0)
      die("the keyword prompt did not hit its keyword");
    const auto floor = orv::intent_signal::check_intent_signal(**db, kSemanticPrompt, "bench", embedder);
    if (!floor || floor->matches.empty() || floor->matches.front().priority != 0)
      die("the semantic prompt did not reach the semantic floor");

    std::printf("intent signal (µs per call, %d calls of each, alternating; %d mappings, %d "
                "embeddings of %zu floats; %s)\n",
                calls, kMappings, kEmbeddings + 3, kDim,
                embed.real() ? "tiny embedding model" : "hashed bag-of-words embedder");
    std::printf("  %-52s %9s %9s\n", "", "median", "p99");

    std::size_t sink = 0;
    {
      Bare bare(path, kKeywordPrompt);
      const Timing t = measure(
          calls,
          [&] {
            sink += orv::intent_signal::check_intent_signal(**db, kKeywordPrompt, "bench", embedder)
                        ->matches.size();
          },
          [&] { sink += bare.rows(); });
      report("keyword hit", "indexed IN lookup of the same candidates", t);
    }
    {
      Bare bare(path, kSemanticPrompt);
      const std::string window = orv::intent_signal::extract_scan_window(kSemanticPrompt);
      const Timing t = measure(
          calls,
          [&] {
            sink += orv::intent_signal::check_intent_signal(**db, kSemanticPrompt, "bench", embedder)
                        ->matches.size();
          },
          [&] {
            sink += bare.rows();
            sink += scan(vectors, embed(window)) > 0.5f ? 1 : 0;
          });
      report("semantic floor", "IN lookup + same embedding + dot-product scan", t);
    }
    if (sink == 0) die("nothing measured");
  }
  std::error_code ec;
  fs::remove_all(project, ec);
  return 0;
}
