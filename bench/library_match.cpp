// What matching a question against the library's routing cards costs, for
// 10k cards of width 384 (two routing-question keys each): match_cards in
// full (card and key reads, the question's embedding, the subject lane and
// the topic lane's memory search) as a ratio against two bounds measured in
// the same run over the same vectors: a plain cosine scan of the card
// vectors held in memory, and the same scan after reading the vectors from
// memory.db. Medians of the repetitions. Not a test; run by hand on an
// optimised build (bench_run passes the tiny model and ONNX Runtime):
//   ORV_BENCH_TINY_MODEL=<models>/bert ORT_DYLIB_PATH=<libonnxruntime.so.1>
//     build/release/orv-core/bench_library_match [cards]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "memory/keygen.h"
#include "memory/vector_legs.h"
#include "memory_search/library_match.h"
#include "sqlite/sqlite.h"
#include "tiny_model.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Stored vectors and the embedded question must have the same length to be compared, so this one
// width sizes the random vectors and is also passed to the tiny model.
constexpr std::size_t kDim = 384;
constexpr std::string_view kModel = "all-MiniLM-L6-v2";

// Calls `f` once untimed to warm caches, then times `reps` calls and takes the element at index
// size / 2. With 15 repetitions that is t[7], the eighth smallest; an even count gives the upper
// of the two middle values. `reps` must be at least 1, since an empty sample has no element to
// return.
double median_ms(int reps, const std::function<void()>& f) {
  f();
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The result is a view of the vector's own memory, not a copy, so the vector has to stay alive and
// unresized until the statement that binds it has run.
std::span<const std::byte> blob_of(const std::vector<float>& v) {
  return std::as_bytes(std::span<const float>(v));
}

// Independent normal draws scaled to length 1 favour no direction. Cosines between such vectors
// cluster around 0 with a spread of about 1/sqrt(384), or 0.05, so no card stands out.
std::vector<float> random_unit(std::mt19937& rng) {
  std::normal_distribution<float> d;
  std::vector<float> v(kDim);
  double n = 0;
  for (auto& x : v) {
    x = d(rng);
    n += double(x) * x;
  }
  for (auto& x : v) x = float(x / std::sqrt(n));
  return v;
}

// The k best cosines of `query` over `vectors`.
std::vector<double> plain_scan(const std::vector<std::vector<float>>& vectors,
                               const std::vector<float>& query, std::size_t k) {
  std::vector<double> scores;
  scores.reserve(vectors.size());
  for (const auto& v : vectors) scores.push_back(orv::memory::search::unclamped_cosine(query, v));
  // Only the first k places need ordering, largest first. The min keeps the middle iterator within
  // range when there are fewer vectors than k: 2 vectors with k = 3 give 2 scores.
  std::partial_sort(scores.begin(), scores.begin() + std::min(k, scores.size()), scores.end(),
                    std::greater<>());
  scores.resize(std::min(k, scores.size()));
  return scores;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t cards = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const fs::path scratch = fs::temp_directory_path() / ("orv-bench-library-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  // Removes the folder on every return from main, early ones included. Being declared before the
  // database handle it is destroyed after it, and the error_code overload keeps a failed removal
  // from throwing in a destructor.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{scratch};

  // These settings go in before the model, the database and the embedding calls below, so code
  // that reads them there finds the scratch folder and not the user's own.
  setenv("ORV_MEMORY_EMBED_MODEL", "minilm", 1);
  setenv("ORV_MEMORY_ROOT", scratch.c_str(), 1);
  setenv("ORV_PROJECT_PATH", scratch.c_str(), 1);
  setenv("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9", 1);
  // Random vectors stay far below the gate: no rerank, as for most questions.
  setenv("ORV_MEMORY_RERANKER", "1", 1);
  setenv("ORV_TOPIC_SKIP_RERANK", "1", 1);
  auto model = orv::bench::tiny_model(scratch, kDim);
  if (!model) {
    std::fprintf(stderr, "library_match: needs ORV_BENCH_TINY_MODEL and ORT_DYLIB_PATH\n");
    return 1;
  }
  std::shared_ptr<orv::embed_runner::TextEmbedder> shared(std::move(model));
  // The loader must hand out a unique_ptr on each call, but there is just one model. Each call
  // therefore returns a small wrapper that shares ownership of it and forwards to it, whatever the
  // two ignored arguments ask for.
  orv::memory::embeddings::set_embedder_loader(
      [shared](const auto&, const auto&) -> orv::Result<std::unique_ptr<orv::embed_runner::TextEmbedder>> {
        struct Borrowed : orv::embed_runner::TextEmbedder {
          std::shared_ptr<orv::embed_runner::TextEmbedder> m;
          orv::Result<std::vector<std::vector<float>>> embed(std::span<const std::string> t) override {
            return m->embed(t);
          }
          std::size_t dim() const override { return m->dim(); }
          void set_input_observer(orv::embed_runner::InputObserver o) override {
            m->set_input_observer(std::move(o));
          }
        };
        auto b = std::make_unique<Borrowed>();
        b->m = shared;
        return b;
      });

  auto opened = orv::db::Database::new_memory((scratch / "memory.db").string());
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().chain().c_str());
    return 1;
  }
  auto db = *opened;
  // Has to succeed before the fill, which inserts into memory_chunk_keys.
  if (!orv::memory::keygen::ensure_key_tables_locked(*db)) return 1;

  // A fixed seed repeats the same vectors from run to run, so timings are taken over the same
  // data. `vectors` keeps the card vectors in memory for the plain scan.
  std::mt19937 rng(7);
  std::vector<std::vector<float>> vectors;
  vectors.reserve(cards);
  auto filled = db->with([&](orv::db::Connection& c) -> orv::Status {
    // One transaction spans the whole fill. Without it each insert would commit separately: five
    // per card, or 50,000 commits for 10,000 cards.
    if (auto r = c.execute_batch("BEGIN"); !r) return orv::fail(r.error());
    for (std::size_t i = 0; i < cards; ++i) {
      // Card 0 gets the key "scan:/bench/doc0.md", the chunk id "card:scan:/bench/doc0.md" and key
      // rows whose ids add "#c0" and "#c1".
      const std::string key = "scan:/bench/doc" + std::to_string(i) + ".md";
      const std::string id = "card:" + key;
      const std::string text = "Card " + std::to_string(i) + "\nwhat: a document about subject " +
                               std::to_string(i) + "\nanswers:\n- question one\n- question two";
      vectors.push_back(random_unit(rng));
      if (auto r = c.execute("INSERT INTO memory_sources (source_key, kind, display_name, chunk_count) "
                             "VALUES (?1, 'md', ?2, 12)",
                             key, "doc" + std::to_string(i) + ".md");
          !r)
        return orv::fail(r.error());
      if (auto r = c.execute("INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, "
                             "model, scope) VALUES (?1, ?2, 0, 0, ?3, 'h', ?4, 'doc:card')",
                             id, key, text, kModel);
          !r)
        return orv::fail(r.error());
      if (auto r = c.execute("INSERT INTO memory_embeddings (chunk_id, embedding, model) "
                             "VALUES (?1, ?2, ?3)",
                             id, blob_of(vectors.back()), kModel);
          !r)
        return orv::fail(r.error());
      // Holds the key vector while its bytes are bound, as blob_of only points into it. Key
      // vectors are not added to `vectors`, so both plain scans cover one vector per card and
      // leave the two keys out.
      std::vector<float> key_vector;
      for (int q = 0; q < 2; ++q)
        if (auto r = c.execute("INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, "
                               "model) VALUES (?1, ?2, 'card', 'q?', ?3, ?4)",
                               id + "#c" + std::to_string(q), id, blob_of(key_vector = random_unit(rng)),
                               kModel);
            !r)
          return orv::fail(r.error());
    }
    if (auto r = c.execute_batch("COMMIT"); !r) return orv::fail(r.error());
    return {};
  });
  if (!filled) {
    std::fprintf(stderr, "fill: %s\n", filled.error().chain().c_str());
    return 1;
  }

  const std::string question = "the cat sat on the mat";
  // Embedded once here, outside the timings, so the two scans bear no embedding cost. It needs the
  // loader installed above.
  auto query = orv::memory::embeddings::embed_query(question);
  if (!query) {
    std::fprintf(stderr, "embed: %s\n", query.error().chain().c_str());
    return 1;
  }
  const int reps = 15;
  std::size_t answered = 0;
  const double full = median_ms(reps, [&] {
    auto hits = orv::memory_search::match_cards(*db, question, 3);
    // Keeps the count from the last repetition; a failed match counts as 0, just like one without
    // hits.
    answered = hits ? hits->size() : 0;
  });
  const double scan = median_ms(reps, [&] { (void)plain_scan(vectors, *query, 3); });
  // Preparing the statement, reading the rows and copying the vectors all fall inside the timing,
  // as does the scan after them.
  const double read_scan = median_ms(reps, [&] {
    std::vector<std::vector<float>> read;
    read.reserve(cards);
    (void)db->with([&](orv::db::Connection& c) -> orv::Status {
      auto st = c.prepare("SELECT e.embedding FROM memory_chunks c JOIN memory_embeddings e "
                          "ON e.chunk_id = c.id WHERE c.scope = 'doc:card' AND c.archived = 0");
      if (!st) return orv::fail(st.error());
      // A step that fails ends the loop in the same way as the last row.
      while (st->step().value_or(false)) {
        const auto bytes = st->read_blob(0);
        if (!bytes) continue;
        // The length comes from the blob itself: 1,536 bytes make 384 floats. The copy lets the
        // vector outlive the row it was read from.
        std::vector<float> v(bytes->size() / sizeof(float));
        std::memcpy(v.data(), bytes->data(), v.size() * sizeof(float));
        read.push_back(std::move(v));
      }
      return {};
    });
    (void)plain_scan(read, *query, 3);
  });
  std::printf("library_match: %zu cards, dim %zu, %zu hits\n", cards, kDim, answered);
  std::printf("  match_cards            %10.3f ms\n", full);
  // The ratio is the full match over the bound: 12 ms against 4 ms prints 3.0x.
  std::printf("  cosine scan in memory  %10.3f ms   match_cards = %.1fx\n", scan, full / scan);
  std::printf("  read + cosine scan     %10.3f ms   match_cards = %.1fx\n", read_scan, full / read_scan);
  // Replaces the lambda that shares ownership of the model, so the installed loader does not hold
  // on to it after main returns.
  orv::memory::embeddings::set_embedder_loader({});
  return 0;
}
