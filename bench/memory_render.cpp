// What a MEMORY.md rendering costs over the candidate query it starts from:
// memory_render() over a real memory.db of 100,000 chunks, of which the
// candidate query returns its full 1200 rows (pinned, project and global
// facts of mixed tags and ages), with a budget of 20,000 characters and 200
// bullets, against load_candidates() alone on the same connection. The two
// sides take turns call by call; the report gives each side's median per
// call and the ratio of the medians.
//
// Not a test; `make bench` runs it, or by hand on an optimised build:
//   build/release/orv-core/bench_memory_render [chunks] [calls]   (default 100000 15)
// The file goes to a scratch folder under /tmp and is removed at exit.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory_render/render.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
namespace render = orv::memory::render;
using orv::bench::Clock;
using orv::bench::ms_since;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_memory_render: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A five-letter pseudo-word of (i, k), so that facts share few words and the
// near-duplicate test admits most of them.
std::string word(std::size_t i, std::size_t k) {
  std::uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ull ^ (k + 1) * 0xC2B2AE3D27D4EB4Full;
  std::string w;
  for (int c = 0; c < 5; ++c) {
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    w.push_back(static_cast<char>('a' + h % 26));
  }
  return w;
}

// `n` chunks: one in 40 qualifies (importance 7 to 9 or a durable tag), one
// in 2000 is pinned; a third of them belong to project "p1" or "p2"; created
// over the last year, some in the last week.
void fill(orv::db::Database& db, std::size_t n) {
  const char* durable[] = {"DECISION", "PREF", "GOTCHA", "PATTERN", "IDENTITY", "ARCHITECTURE", "BOUNDARY"};
  auto done = db.with([&](orv::db::Connection& c) -> orv::Status {
    if (auto s = c.execute_batch("PRAGMA synchronous = OFF; BEGIN"); !s) return s;
    for (std::size_t i = 0; i < n; ++i) {
      const bool qualifies = i % 40 == 0;
      const bool pinned = i % 2000 == 0;
      std::string text = "- scope:web | ";
      for (std::size_t k = 0; k < 12; ++k) text += word(i, k) + (k == 11 ? "" : " ");
      std::optional<std::string> tag;
      std::optional<std::int64_t> importance;
      if (qualifies || pinned) {
        if (i % 3 == 0) importance = 7 + static_cast<std::int64_t>(i % 3);
        if (i % 3 != 0 || i % 7 == 0) tag = durable[(i / 40) % 7];
      } else if (i % 5 == 0) {
        tag = "NOTE";
        importance = 4;
      }
      std::optional<std::string> project;
      if (i % 3 == 1) project = i % 2 ? "p1" : "p2";
      char age[32];
      std::snprintf(age, sizeof age, "-%zu hours", (i * 37) % (365 * 24));
      auto row = c.execute(
          "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, chunk_tag, importance, "
          "project_id, pinned, created_at) VALUES (?1, 'memory/facts.md', 1, 1, ?2, 'h', 'm', ?3, ?4, ?5, ?6, "
          "datetime('now', ?7))",
          "chunk-" + std::to_string(i), text, tag, importance, project, std::int64_t{pinned ? 1 : 0},
          std::string(age));
      if (!row) return orv::fail(row.error());
    }
    return c.execute_batch("COMMIT; ANALYZE");
  });
  if (!done) die("fill: " + done.error().chain());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t chunks = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 15;
  if (chunks < 1000 || calls < 1) die("need at least 1000 chunks and 1 call");
  ::setenv("ORV_TZ", "UTC", 1);
  char folder[] = "/tmp/orv-bench-render-XXXXXX";
  if (!::mkdtemp(folder)) die("mkdtemp failed");
  const fs::path dir = folder;
  {
    auto db = orv::db::Database::new_memory((dir / "memory.db").string());
    if (!db) die("open: " + db.error().chain());
    fill(**db, chunks);

    render::RenderBudget budget;
    budget.project_id = "p1";
    budget.max_chars = 20000;
    budget.max_bullets = 200;

    std::vector<double> ours, theirs;
    std::size_t candidates = 0, bullets = 0, chars = 0;
    for (int i = -2; i < calls; ++i) {  // two warm-up rounds
      auto t0 = Clock::now();
      auto out = render::memory_render(**db, budget);
      const double a = ms_since(t0);
      if (!out) die("render: " + out.error().chain());
      bullets = out->bullets.size();
      chars = out->chars;
      t0 = Clock::now();
      auto rows = render::load_candidates(**db, budget.project_id);
      const double b = ms_since(t0);
      if (!rows) die("candidates: " + rows.error().chain());
      candidates = rows->size();
      if (i < 0) continue;
      ours.push_back(a);
      theirs.push_back(b);
    }
    if (candidates != 1200) die("the fixture gave " + std::to_string(candidates) + " candidates, not 1200");
    const double m_ours = median(ours), m_query = median(theirs);
    std::printf("MEMORY.md rendering over %zu chunks (ms per call, %d calls of each, alternating)\n", chunks, calls);
    std::printf("  %10s %8s %8s %10s %10s %7s\n", "candidates", "bullets", "chars", "render", "query", "ratio");
    std::printf("  %10zu %8zu %8zu %10.2f %10.2f %7.2f\n", candidates, bullets, chars, m_ours, m_query,
                m_ours / m_query);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
