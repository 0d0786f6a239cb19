// What a circle apply costs over the fold it is built on: circle_apply() of
// a batch of one new delta onto a ledger of 5,000 deltas (lock, ledger read,
// merge, synced ledger write, fold, store render, store write and its
// incremental index in a real memory.db, no vectors) against reading the
// same ledger and folding it alone. The two sides take turns call by call;
// the ledger grows by one delta per apply. The report gives each side's
// median per call and the ratio of the medians.
//
// Not a test; `make bench` runs it, or by hand on an optimised build:
//   build/release/orv-core/bench_circle_apply [deltas] [calls]   (default 5000 15)
// The files go to a scratch folder under /tmp and are removed at exit.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/mem/circle.h"
#include "db/database.h"
#include "memory/import/circle_ledger.h"
#include "memory/sync.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
namespace circle = orv::memory::import::circle;
using orv::bench::Clock;
using orv::bench::ms_since;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_circle_apply: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

orv::memory::sync::Embedder no_vectors() {
  orv::memory::sync::Embedder e;
  e.usable = [] { return false; };
  e.embed_documents = [](std::span<const std::string>) -> orv::Result<orv::memory::sync::Vectors> {
    return orv::fail("no vectors in this benchmark");
  };
  e.embed_queries = e.embed_documents;
  e.model_name = [] { return std::string("none"); };
  e.max_chunk_chars = [] { return std::size_t{600}; };
  return e;
}

circle::Delta add(std::size_t n, const std::string& who) {
  circle::Delta d;
  d.id = "delta-" + std::to_string(n);
  d.seq = static_cast<std::int64_t>(n);
  d.op = "add";
  d.at = static_cast<std::int64_t>(n);
  d.contributor = who;
  d.fact = circle::Fact{"fact-" + std::to_string(n),
                        "shared fact number " + std::to_string(n) + " that the circle keeps for later", std::nullopt,
                        std::nullopt};
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t deltas = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5000;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 15;
  if (deltas < 1 || calls < 1) die("need at least 1 delta and 1 call");
  char folder[] = "/tmp/orv-bench-circle-XXXXXX";
  if (!::mkdtemp(folder)) die("mkdtemp failed");
  const fs::path dir = folder;
  const fs::path workspace = dir / "ws";
  const orv::memory::sync::Embedder embedder = no_vectors();
  const orv::cli::mem::CircleOptions options{.embedder = &embedder};
  {
    auto memory = orv::db::Database::new_memory((dir / "memory.db").string());
    if (!memory) die("open: " + memory.error().chain());
    std::ostringstream err;

    // The ledger of `deltas`, applied once (and indexed) as the starting point.
    circle::ApplyRequest seed;
    seed.circle_id = "bench";
    seed.name = "Bench circle";
    for (std::size_t i = 0; i < deltas; ++i) seed.deltas.push_back(add(i, i % 2 ? "u1" : "u2"));
    if (auto s = orv::cli::mem::circle_apply(**memory, workspace, nullptr, seed, err, options); !s)
      die("seed: " + s.error().chain());

    const fs::path ledger = workspace / circle::ledger_key("bench");
    std::vector<double> apply_ms, fold_ms;
    std::size_t next = deltas;
    for (int i = 0; i < calls; ++i) {
      circle::ApplyRequest one;
      one.circle_id = "bench";
      one.name = seed.name;
      one.deltas.push_back(add(next++, "u3"));
      auto t0 = Clock::now();
      auto applied = orv::cli::mem::circle_apply(**memory, workspace, nullptr, one, err, options);
      apply_ms.push_back(ms_since(t0));
      if (!applied || applied->applied != 1) die("apply failed");

      t0 = Clock::now();
      auto read = circle::read_ledger(ledger);
      if (!read) die("read: " + read.error().chain());
      const circle::Folded folded = circle::fold(read->deltas);
      fold_ms.push_back(ms_since(t0));
      if (folded.facts.empty()) die("fold gave nothing");
    }
    const double apply = median(apply_ms);
    const double fold = median(fold_ms);
    std::printf("circle apply of 1 delta onto %zu: %.2f ms per call (median of %d)\n", deltas, apply, calls);
    std::printf("ledger read and fold alone:      %.2f ms per call\n", fold);
    std::printf("ratio apply / read+fold:         %.2f\n", fold > 0 ? apply / fold : 0.0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
