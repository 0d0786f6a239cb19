// What a memory search costs and how well it finds things, on memory.db
// files of 1k, 10k and 100k chunks of synthetic notes with planted facts and
// clustered vectors, each figure beside a plain baseline measured in the
// same run over the same rows:
//   - the keyword-only search against a plain FTS5 table of the same texts
//     (`fts5(text)` in a file of its own) asked the way orv asks its own
//     index: the match expression orv builds from the query (its stop words,
//     term cap and widenings, the text column only), ranked by bm25 over the
//     same candidate pool (LIMIT max(500, 4k)), the first k rows read with
//     their texts;
//   - the chunk vector leg against a brute-force float32 cosine scan of the
//     decoded embedding blobs;
//   - the full hybrid search against the sum of the two baselines.
// Latencies are p50 and p99 over a fixed query set (each query run several
// rounds, the methods interleaved query by query) and are reported as
// ratios to their baselines (of the medians and of the p99s). Recall@5 counts the queries whose planted fact
// is among the first five hits.
//
// A third of the queries name the fact's words with a vector that only
// points at the fact's cluster (a keyword search finds them, the vector does
// not); a third are paraphrases in words the corpus never uses, with a
// vector close to the fact's (only the meaning finds them); a third name the
// fact's words with a vector fairly close to it, as a real embedding of such
// a question would be (both legs point at the fact).
//
// Not a test; run by hand on an optimised build (`make bench` runs it):
//   build/release/orv-core/bench_memory_search [chunks...]
// The memory.db files go to a scratch folder under the system's temporary
// folder and are removed at exit.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "db/database.h"
#include "memory/embeddings.h"
#include "memory/fts_leg.h"
#include "memory/hybrid_search.h"
#include "memory/search_candidate.h"
#include "memory/search_db.h"
#include "memory/vector_cache.h"
#include "memory/vector_legs.h"
#include "sqlite/sqlite.h"
#include "plain_fts.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kDim = 384;

// The model the vectors are stored under: the one the search takes as the
// query's, so no leg turns the vectors away.
std::string model_name() { return orv::memory::embeddings::active_embed_model().model_id; }

constexpr std::size_t kClusters = 64;
constexpr std::size_t kFacts = 60;
constexpr std::size_t kTopK = 5;
constexpr int kRounds = 5;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_memory_search: %s\n", what.c_str());
  std::exit(1);
}

// Pronounceable words from a number: the same number always gives the same
// word, and different numbers different words.
std::string word_of(std::size_t n, std::string_view prefix = {}) {
  static constexpr std::string_view kOnsets[] = {"b", "d", "f", "g", "k", "l", "m", "n",
                                                 "p", "r", "s", "t", "v", "z", "br", "st"};
  static constexpr std::string_view kVowels[] = {"a", "e", "i", "o", "u", "ai", "ou", "ei"};
  std::string w(prefix);
  do {
    w += kOnsets[n % 16];
    n /= 16;
    w += kVowels[n % 8];
    n /= 8;
  } while (n > 0);
  return w;
}

void normalise(float* v) {
  double sum = 0;
  for (std::size_t j = 0; j < kDim; ++j) sum += static_cast<double>(v[j]) * v[j];
  const auto inv = static_cast<float>(1.0 / std::sqrt(sum));
  for (std::size_t j = 0; j < kDim; ++j) v[j] *= inv;
}

struct Fact {
  std::size_t chunk = 0;  // row index of the fact's chunk
  std::string entity, attribute, value;
};

struct Query {
  std::string text;
  std::vector<float> vector;
  std::string fact_id;
  enum Kind { Worded, Paraphrased, Both } kind = Worded;
};

struct Corpus {
  std::vector<std::string> ids;
  std::vector<std::string> texts;
  std::vector<float> vectors;  // ids.size() × kDim, unit length
  std::vector<Fact> facts;
  std::vector<Query> queries;
};

constexpr std::string_view kAttributes[] = {
    "access code", "home port", "release branch", "backup host", "favourite tea", "build flag",
    "meeting room", "licence key", "parking bay", "deploy window"};

// The corpus: filler notes drawn from a Zipf-like common vocabulary plus
// their cluster's topic words, the planted facts, and for each fact three
// notes that name its entity in other settings (so the entity alone does not
// single the fact out).
Corpus make_corpus(std::size_t chunks) {
  std::mt19937_64 rng(20261219);
  std::normal_distribution<float> normal;
  Corpus c;
  c.ids.reserve(chunks);
  c.texts.reserve(chunks);
  c.vectors.resize(chunks * kDim);

  std::vector<float> centres(kClusters * kDim);
  for (auto& x : centres) x = normal(rng);

  constexpr std::size_t kCommon = 4000;
  std::vector<double> weights(kCommon);
  for (std::size_t i = 0; i < kCommon; ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
  std::discrete_distribution<std::size_t> common(weights.begin(), weights.end());
  std::uniform_int_distribution<std::size_t> topic_word(0, 29);
  std::uniform_int_distribution<int> length(25, 60);

  auto filler = [&](std::size_t cluster, int words) {
    std::string text;
    for (int w = 0; w < words; ++w) {
      if (!text.empty()) text += ' ';
      if (w % 3 == 2)
        text += word_of(100000 + cluster * 30 + topic_word(rng));
      else
        text += word_of(common(rng));
    }
    return text;
  };
  auto vector_near = [&](std::size_t row, const float* centre, float spread) {
    float* v = c.vectors.data() + row * kDim;
    for (std::size_t j = 0; j < kDim; ++j) v[j] = centre[j] + spread * normal(rng);
    normalise(v);
  };

  // Rows of the facts and their look-alikes, spread over the file.
  const std::size_t stride = chunks / (kFacts * 4);
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t cluster = i % kClusters;
    const float* centre = centres.data() + cluster * kDim;
    c.ids.push_back("bench/notes/" + std::to_string(i / 20) + ".md:" + std::to_string(i % 20 * 7 + 1) + ":" +
                    std::to_string(i));
    const std::size_t slot = i / stride;
    if (i % stride == 0 && slot < kFacts * 4) {
      const std::size_t f = slot / 4;
      const std::string entity = word_of(f, "qx");
      const std::string attribute(kAttributes[f % std::size(kAttributes)]);
      if (slot % 4 == 0) {
        Fact fact{i, entity, attribute, word_of(7000 + f, "vv")};
        c.texts.push_back(filler(cluster, 12) + ". The " + attribute + " of " + entity + " is " + fact.value +
                          ". " + filler(cluster, 12));
        c.facts.push_back(std::move(fact));
      } else {
        // A look-alike: the same entity, another attribute's words.
        const std::string other(kAttributes[(f + slot % 4) % std::size(kAttributes)]);
        c.texts.push_back(filler(cluster, 15) + " " + entity + " " + other + " " + filler(cluster, 15));
      }
    } else {
      c.texts.push_back(filler(cluster, length(rng)));
    }
    vector_near(i, centre, 0.7f);
  }

  // Queries, one per fact, the kinds in turn.
  for (std::size_t f = 0; f < c.facts.size(); ++f) {
    const Fact& fact = c.facts[f];
    Query q;
    q.fact_id = c.ids[fact.chunk];
    q.vector.resize(kDim);
    const float* centre = centres.data() + (fact.chunk % kClusters) * kDim;
    const float* own = c.vectors.data() + fact.chunk * kDim;
    q.kind = static_cast<Query::Kind>(f % 3);
    if (q.kind == Query::Paraphrased)
      q.text = "remind me which " + word_of(f, "yy") + " we settled on for the " + word_of(f, "ww") + " project";
    else
      q.text = "what is the " + fact.attribute + " of " + fact.entity;
    // The fact's own vector is unit length; the noise per dimension sets the
    // cosine (0.02: about 0.93, 0.04: about 0.78); the cluster's other notes
    // lie near 0.67.
    for (std::size_t j = 0; j < kDim; ++j) {
      switch (q.kind) {
        case Query::Worded: q.vector[j] = centre[j] + 0.7f * normal(rng); break;
        case Query::Paraphrased: q.vector[j] = own[j] + 0.02f * normal(rng); break;
        case Query::Both: q.vector[j] = own[j] + 0.04f * normal(rng); break;
      }
    }
    normalise(q.vector.data());
    c.queries.push_back(std::move(q));
  }
  return c;
}

void write_db(const Corpus& c, const fs::path& path) {
  auto db = orv::db::Database::new_memory(path.string());
  if (!db) die("open " + path.string() + ": " + db.error().chain());
  auto done = (*db)->with([&](orv::db::Connection& conn) -> orv::Status {
    if (auto r = conn.execute_batch("PRAGMA synchronous = OFF; BEGIN"); !r) return r;
    auto chunk = conn.prepare(
        "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, created_at) "
        "VALUES (?1, ?2, 1, 6, ?3, ?4, ?5, '2026-06-01 12:00:00')");
    auto vec = conn.prepare("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, ?3)");
    if (!chunk) return std::unexpected(chunk.error());
    if (!vec) return std::unexpected(vec.error());
    const std::string model = model_name();
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      const std::string& id = c.ids[i];
      const std::string file = id.substr(0, id.find(':'));
      (void)chunk->reset();
      if (auto b = chunk->bind_all(id, file, c.texts[i], std::to_string(i), model); !b) return b;
      if (auto r = chunk->step(); !r) return std::unexpected(r.error());
      const auto* bytes = reinterpret_cast<const std::byte*>(c.vectors.data() + i * kDim);
      (void)vec->reset();
      (void)vec->bind(1, id);
      (void)vec->bind(2, std::span<const std::byte>(bytes, kDim * sizeof(float)));
      (void)vec->bind(3, model);
      if (auto r = vec->step(); !r) return std::unexpected(r.error());
    }
    return conn.execute_batch("COMMIT; ANALYZE");
  });
  if (!done) die("fill: " + done.error().chain());
}

// --- the baselines -------------------------------------------------------

// The plain table beside memory.db: the same texts under the same rowids.
void write_plain(const Corpus& c, const fs::path& path) {
  auto conn = orv::sqlite::Connection::open(path.string(), orv::sqlite::kReadWrite | orv::sqlite::kCreate);
  if (!conn) die("open " + path.string() + ": " + conn.error().chain());
  if (auto r = conn->execute_batch("PRAGMA synchronous = OFF; CREATE VIRTUAL TABLE plain USING fts5(text); BEGIN");
      !r)
    die("plain: " + r.error().chain());
  auto st = conn->prepare("INSERT INTO plain(rowid, text) VALUES (?1, ?2)");
  if (!st) die("plain: " + st.error().chain());
  for (std::size_t i = 0; i < c.texts.size(); ++i) {
    (void)st->reset();
    if (auto b = st->bind_all(static_cast<std::int64_t>(i + 1), c.texts[i]); !b) die(b.error().chain());
    if (auto r = st->step(); !r) die("plain: " + r.error().chain());
  }
  if (auto r = conn->execute_batch("COMMIT"); !r) die("plain: " + r.error().chain());
}

// Every blob decoded once into one float32 array; each query scans it all.
struct PlainVectors {
  std::vector<std::string> ids;
  std::vector<float> values;
  std::vector<float> norms;
};

PlainVectors decode_all(orv::db::Connection& conn) {
  PlainVectors p;
  auto st = conn.prepare("SELECT chunk_id, embedding FROM memory_embeddings");
  if (!st) die(st.error().chain());
  while (true) {
    auto row = st->step();
    if (!row) die(row.error().chain());
    if (!*row) break;
    p.ids.push_back(st->read_text(0).value_or(""));
    auto blob = st->read_blob(1);
    if (!blob) die(blob.error().chain());
    auto v = orv::memory::search::decode_embedding(*blob);
    if (v.size() != kDim) die("blob width");
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    p.norms.push_back(static_cast<float>(std::sqrt(sum)));
    p.values.insert(p.values.end(), v.begin(), v.end());
  }
  return p;
}

std::vector<std::string> brute_scan(const PlainVectors& p, const std::vector<float>& q, std::size_t k) {
  double qsum = 0;
  for (float x : q) qsum += static_cast<double>(x) * x;
  const auto qn = static_cast<float>(std::sqrt(qsum));
  const std::size_t n = p.ids.size();
  std::vector<std::pair<float, std::size_t>> scored(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float* v = p.values.data() + i * kDim;
    float dot = 0;
    for (std::size_t j = 0; j < kDim; ++j) dot += v[j] * q[j];
    scored[i] = {dot / (qn * p.norms[i]), i};
  }
  const std::size_t top = std::min(k, n);
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(top), scored.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < top; ++i) ids.push_back(p.ids[scored[i].second]);
  return ids;
}

// --- orv's searches ------------------------------------------------------

// The three searches of orv measured here, over one memory database, with
// the process's vector cache loaded in the warm-up as the daemon does at
// start-up. The hybrid search is given the query vector (no model runs) and
// skips the reranker.
class OrvSearch {
 public:
  explicit OrvSearch(orv::db::Database& db) : db_(db), model_(model_name()) {
    const auto t0 = Clock::now();
    db_.with([&](orv::db::Connection& c) {
      if (!orv::memory::VectorCache::instance().refresh(c, 900, model_)) die("vector cache load failed");
    });
    warm_up_ms_ = ms_since(t0);
  }
  double warm_up_ms() const { return warm_up_ms_; }

  std::vector<std::string> keyword_only(std::string_view text, std::size_t k) {
    return ids_of(orv::memory::search::keyword_search_locked(db_, std::nullopt, text, k, false, std::nullopt));
  }

  std::vector<std::string> vector_leg(const std::vector<float>& q, std::size_t k) {
    const orv::memory::search::VectorQuery query{q, model_, nullptr};
    auto leg = db_.with([&](orv::db::Connection& c) {
      return orv::memory::search::chunk_vector_leg(c, query, k, {}, false, std::nullopt);
    });
    if (!leg) die("vector leg: " + leg.error().chain());
    std::vector<std::string> ids;
    for (const auto& h : leg->hits) ids.push_back(h.chunk_id);
    return ids;
  }

  std::vector<std::string> hybrid(std::string_view text, const std::vector<float>& q, std::size_t k) {
    orv::memory::search::HybridSearchParams params;
    params.query = text;
    params.top_k = k;
    params.with_breakdown = true;
    params.fast = true;
    params.query_embedding = q;
    params.query_words = std::count(text.begin(), text.end(), ' ') + 1;
    params.started_at = Clock::now();
    orv::memory::search::SearchTimings timings;
    return ids_of(orv::memory::search::hybrid_search_locked(db_, params, timings));
  }

 private:
  orv::db::Database& db_;
  std::string model_;
  double warm_up_ms_ = 0;

  static std::vector<std::string> ids_of(const std::vector<orv::memory::SearchResult>& results) {
    std::vector<std::string> ids;
    for (const auto& r : results) ids.push_back(r.chunk_id);
    return ids;
  }
};

// --- measuring -----------------------------------------------------------

struct Series {
  std::vector<double> ms;
  std::size_t hits = 0;   // results returned, over every run
  std::size_t found = 0;  // queries whose fact was in the first five
  std::size_t found_by_kind[3] = {0, 0, 0};
};

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
  return v[std::min(at, v.size() - 1)];
}

void timed(Series& s, const Query& q, bool score, const std::function<std::vector<std::string>()>& f) {
  const auto t0 = Clock::now();
  auto ids = f();
  s.ms.push_back(ms_since(t0));
  s.hits += ids.size();
  if (!score) return;
  if (ids.size() > kTopK) ids.resize(kTopK);
  if (std::find(ids.begin(), ids.end(), q.fact_id) != ids.end()) {
    ++s.found;
    ++s.found_by_kind[q.kind];
  }
}

void report_ratio(const char* what, const Series& ours, const char* base_name, const std::vector<double>& base) {
  const double p50 = quantile(ours.ms, 0.50), p99 = quantile(ours.ms, 0.99);
  const double b50 = quantile(base, 0.50), b99 = quantile(base, 0.99);
  std::printf("  %-22s p50 %8.3f ms  p99 %8.3f ms | %-26s p50 %8.3f ms  p99 %8.3f ms | ratio p50 %6.2f  p99 %6.2f\n",
              what, p50, p99, base_name, b50, b99, p50 / b50, p99 / b99);
}

void run(std::size_t chunks, const fs::path& folder) {
  std::printf("== %zu chunks, %zu planted facts, %zu queries x %d rounds, top %zu\n", chunks, kFacts, kFacts, kRounds,
              kTopK);
  auto t0 = Clock::now();
  const Corpus corpus = make_corpus(chunks);
  const fs::path path = folder / ("memory-" + std::to_string(chunks) + ".db");
  const fs::path plain_path = folder / ("plain-" + std::to_string(chunks) + ".db");
  write_db(corpus, path);
  write_plain(corpus, plain_path);
  std::printf("  (corpus made and memory.db written in %.0f ms, %.0f MiB)\n", ms_since(t0),
              static_cast<double>(fs::file_size(path)) / 1048576.0);

  auto db = orv::db::Database::new_memory(path.string());
  if (!db) die(db.error().chain());
  OrvSearch ours(**db);
  orv_bench::PlainFts plain_fts(plain_path);

  t0 = Clock::now();
  const PlainVectors plain = (*db)->with([&](orv::db::Connection& c) { return decode_all(c); });
  std::printf("  (baseline blobs decoded in %.0f ms; orv warm-up %.0f ms)\n", ms_since(t0), ours.warm_up_ms());

  Series fts, brute, kw, vec, hybrid;
  std::vector<double> sum_of_baselines;
  for (int round = 0; round < kRounds; ++round) {
    const bool score = round == 0;
    for (const Query& q : corpus.queries) {
      timed(fts, q, score, [&] {
        std::vector<std::string> ids;
        plain_fts.search(q.text, kTopK, [&](std::int64_t rowid, const std::string&) {
          ids.push_back(corpus.ids.at(static_cast<std::size_t>(rowid) - 1));  // rowids are row numbers + 1
        });
        return ids;
      });
      timed(brute, q, score, [&] { return brute_scan(plain, q.vector, kTopK); });
      sum_of_baselines.push_back(fts.ms.back() + brute.ms.back());
      timed(kw, q, score, [&] { return ours.keyword_only(q.text, kTopK); });
      timed(vec, q, score, [&] { return ours.vector_leg(q.vector, kTopK); });
      timed(hybrid, q, score, [&] { return ours.hybrid(q.text, q.vector, kTopK); });
    }
  }
  report_ratio("keyword-only search", kw, "plain FTS5 bm25", fts.ms);
  std::printf("  hits returned: orv keyword-only %zu, plain FTS5 %zu\n", kw.hits, fts.hits);
  report_ratio("vector leg", vec, "brute-force f32 scan", brute.ms);
  report_ratio("hybrid search", hybrid, "FTS5 + brute-force scan", sum_of_baselines);
  const auto n = static_cast<double>(corpus.queries.size());
  std::size_t of_kind[3] = {0, 0, 0};
  for (const Query& q : corpus.queries) ++of_kind[q.kind];
  auto recall = [&](const char* name, const Series& s) {
    std::printf("  recall@5 %-24s %.2f  (worded, far vector %zu/%zu; paraphrased, near vector %zu/%zu; worded, "
                "near vector %zu/%zu)\n",
                name, static_cast<double>(s.found) / n, s.found_by_kind[0], of_kind[0], s.found_by_kind[1],
                of_kind[1], s.found_by_kind[2], of_kind[2]);
  };
  recall("plain FTS5 bm25", fts);
  recall("brute-force f32 scan", brute);
  recall("orv keyword-only", kw);
  recall("orv vector leg", vec);
  recall("orv hybrid", hybrid);
  fs::remove(path);
  fs::remove(plain_path);
  fs::remove(fs::path(path.string() + "-wal"));
  fs::remove(fs::path(path.string() + "-shm"));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoull(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  const fs::path folder = fs::temp_directory_path() / ("orv-bench-search-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::printf("processors: %u\n", std::thread::hardware_concurrency());
  // Each size in a process of its own: the vector cache is one per process
  // and follows one memory.db, so a second file in the same process would
  // meet the first file's pools.
  int status = 0;
  for (std::size_t n : sizes) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) die("fork failed");
    if (child == 0) {
      run(n, folder);
      std::fflush(stdout);
      std::_Exit(0);
    }
    int child_status = 0;
    ::waitpid(child, &child_status, 0);
    if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) status = 1;
  }
  fs::remove_all(folder);
  return status;
}
