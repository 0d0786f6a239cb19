// What memory.db costs on disk beside a plain FTS5 table of the same texts:
// a memory folder of the daemon benchmarks' synthetic notes (bench/
// word_corpus.h's words, one note a bullet, 100 bullets a file) indexed into
// memory.db by the sync itself (keyword-only, so the rows are what the sync
// writes: ids and hashes of the text's digest, the watermarks, the sync's
// own index), and the texts of those chunk rows in one `fts5(text)` table in
// a file of its own. Both files are measured with their logs checkpointed
// away; the report gives both sizes, their ratio, and every table and index
// of memory.db by the pages it holds (SQLite's dbstat table).
// Not a test; run by hand on an optimised build (`make bench` runs it):
//   build/release/orv-core/bench_memory_size [chunks...]
// The files go to a scratch folder under the system's temporary folder and
// are removed at exit.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "daemon_socket.h"
#include "plain_fts.h"
#include "db/database.h"
#include "memory/embeddings.h"
#include "memory/sync.h"
#include "sqlite/sqlite.h"
#include "word_corpus.h"  // the vocabulary

namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_memory_size: %s\n", what.c_str());
  std::exit(1);
}

double mib(std::uintmax_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

constexpr std::size_t kBulletsPerFile = 100;

// <root>/memory/topic<k>/notes<f>.md: `bullets` notes of 12 to 40 words,
// drawn as bench/word_corpus.h draws them.
void make_folder(const fs::path& root, std::size_t bullets, const std::vector<std::string>& words) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> length(12, 40);
  auto word = [&] { return words[static_cast<std::size_t>(std::pow(u(rng), 3) * (words.size() - 1))]; };
  for (std::size_t f = 0; f * kBulletsPerFile < bullets; ++f) {
    const fs::path p = root / "memory" / ("topic" + std::to_string(f % 10)) / ("notes" + std::to_string(f) + ".md");
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    for (std::size_t b = 0; b < kBulletsPerFile && f * kBulletsPerFile + b < bullets; ++b) {
      out << "-";
      for (int w = length(rng); w > 0; --w) out << ' ' << word();
      out << ".\n";
    }
  }
}

orv::memory::sync::Embedder keyword_only() {
  orv::memory::sync::Embedder e;
  e.usable = [] { return false; };
  // The rows carry the model's id, vector or not.
  e.model_name = [] { return orv::memory::embeddings::active_embed_model().model_id; };
  e.max_chunk_chars = [] { return std::size_t{600}; };
  return e;
}

struct Space {
  std::string name;
  double bytes = 0;
};

std::vector<Space> space_by_object(const fs::path& path) {
  auto conn = orv::sqlite::Connection::open(path.string(), orv::sqlite::kReadOnly);
  if (!conn) die("open " + path.string() + ": " + conn.error().chain());
  auto st = conn->prepare(
      "SELECT name, SUM(pgsize) FROM dbstat GROUP BY name ORDER BY SUM(pgsize) DESC, name");
  if (!st) die("dbstat: " + st.error().chain());
  std::vector<Space> out;
  for (;;) {
    auto row = st->step();
    if (!row) die("dbstat: " + row.error().chain());
    if (!*row) break;
    out.push_back({st->column_text(0), st->column_double(1)});
  }
  return out;
}

void run(std::size_t bullets, const fs::path& folder, const std::vector<std::string>& words) {
  const fs::path root = folder / ("ws" + std::to_string(bullets));
  const fs::path memory_db = folder / ("memory-" + std::to_string(bullets) + ".db");
  const fs::path plain_db = folder / ("plain-" + std::to_string(bullets) + ".db");
  make_folder(root, bullets, words);
  std::int64_t chunks = 0;
  {
    auto db = orv::db::Database::new_memory(memory_db.string());
    if (!db) die("open: " + db.error().chain());
    auto synced = orv::memory::sync::sync_workspace(**db, root, orv::memory::sync::SyncOptions(keyword_only()));
    if (!synced) die("sync: " + synced.error().chain());
    if (auto s = orv::memory::sync::ensure_path_index(**db); !s) die("path index: " + s.error().chain());
    auto n = (*db)->with([](orv::db::Connection& c) { return c.query_int("SELECT COUNT(*) FROM memory_chunks"); });
    if (!n) die("count: " + n.error().chain());
    chunks = *n;
  }  // the last connection closed: the log is checkpointed and removed
  fs::remove_all(root);
  orv_bench::copy_into_plain_fts(memory_db, plain_db);

  const auto ours = fs::file_size(memory_db);
  const auto plain = fs::file_size(plain_db);
  std::printf("== %zu bullets, %lld chunks\n", bullets, static_cast<long long>(chunks));
  std::printf("  memory.db        %9.2f MiB\n", mib(ours));
  std::printf("  plain FTS5 table %9.2f MiB\n", mib(plain));
  std::printf("  ratio            %9.2f\n", static_cast<double>(ours) / static_cast<double>(plain));
  std::printf("  memory.db by table and index (MiB):\n");
  for (const auto& s : space_by_object(memory_db)) {
    if (s.bytes < 8192) continue;  // the empty tables' one or two pages
    std::printf("    %-40s %9.2f\n", s.name.c_str(), s.bytes / 1048576.0);
  }
  fs::remove(memory_db);
  fs::remove(plain_db);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::size_t> sizes = orv::bench::chunk_sizes(argc, argv, 1, {100000});
  const fs::path folder = fs::temp_directory_path() / ("orv-bench-size-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const auto words = orv::bench::vocabulary();
  for (std::size_t n : sizes) run(n, folder, words);
  fs::remove_all(folder);
  return 0;
}
