// The question-key and chunk vector legs: a cache scan when the cache can
// answer, else one streamed pass over the stored vectors of the query's
// model.
#include "memory/vector_legs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "memory/fts_leg.h"
#include "memory/query_gates.h"
#include "memory/recall_candidates.h"
#include "memory/search_db.h"
#include "memory/stderr_line.h"
#include "sqlite/sqlite.h"

namespace orv::memory::search {

namespace {

// The reference borrows the caller's object, so a cache handed in through the query must live
// until the leg returns.
VectorCache& cache_of(const VectorQuery& query) {
  return query.cache ? *query.cache : VectorCache::instance();
}

// Asked only after a scan has given nothing: true makes the leg answer empty at once, false sends
// it on to stream from the database.
bool cache_still_loading(const VectorCache& cache) { return vector_cache_mode(probe_of(cache)); }

// Highest similarity first; equal (or incomparable) ones by chunk id bytes.
bool hit_before(const VectorLegHit& a, const VectorLegHit& b) {
  if (a.similarity > b.similarity) return true;
  if (b.similarity > a.similarity) return false;
  return a.chunk_id < b.chunk_id;
}

// Fields go in by position, so this order must follow the declaration of VectorLegHit; two strings
// swapped would still compile. The candidate is moved from and must not be read afterwards.
VectorLegHit from_candidate(VectorCandidate&& c) {
  return VectorLegHit{std::move(c.chunk_id), std::move(c.path),      std::move(c.text),
                      std::move(c.vector),   std::move(c.scope),     std::move(c.chunk_tag),
                      std::move(c.created_at), c.score,              c.recency_days,
                      c.pinned,              std::move(c.project_id)};
}

// Turns the scan's hits into full rows. Nothing is sorted here, so recall_candidates has to hand
// the rows back best first. The raw scores are taken over whole, which is why a lifted chunk is
// still reported when the pool cuts it off.
Result<ChunkVectorLegResult> cache_route(db::Connection& conn, const ChunkScan& scan, std::size_t pool,
                                         bool include_archived) {
  auto rows = recall_candidates(conn, scan.hits, include_archived);
  if (!rows) return fail(rows.error());
  ChunkVectorLegResult out;
  out.raw_vector_sims = scan.raw_scores;
  // The scan was asked for more than the pool, and fewer rows may come back: a pool of 20 with 7
  // rows keeps 7, with 40 rows keeps 20.
  const std::size_t keep = std::min(pool, rows->size());
  out.hits.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.hits.push_back(from_candidate(std::move((*rows)[i])));
  return out;
}

// Scores each matching row, lifts by key, sorts and only then cuts, so texts and vectors of all
// matching rows are in memory at once whatever the pool. A failed read fails the whole leg, unlike
// in stream_keys.
Result<ChunkVectorLegResult> streaming_route(db::Connection& conn, const VectorQuery& query, std::size_t pool,
                                             const KeyMatches& key_matches, bool include_archived,
                                             const std::optional<std::string>& principal) {
  // Only the query's own model: two models' vectors may share a width and
  // still mean nothing to each other.
  const std::string sql = std::string("SELECT mc.id, mc.path, mc.text, me.embedding,\n  ") +
                          std::string(kLegSelectTail) +
                          "\nFROM memory_chunks mc\nJOIN memory_embeddings me ON mc.id = me.chunk_id\nWHERE " +
                          std::string(kLegLiveFilter) + "\n  AND " + std::string(archived_clause(include_archived)) +
                          "\n  AND " + principal_clause(principal, 2) + "\n  AND me.model = ?1";
  auto st = conn.prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, query.model); !b) return fail(b.error());
  // The 2 must be the same as the one given to principal_clause above; ?1 is taken by the model.
  if (auto b = bind_principal(*st, principal, 2); !b) return fail(b.error());

  ChunkVectorLegResult out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    LegHit row;
    auto blob = read_vector_leg_head(*st, row);
    if (!blob) return fail(blob.error());
    // SQLite's type codes are 1 for an integer and 2 for a float. Without this test its conversion
    // rules would quietly turn a NULL or a text into a number.
    if (st->column_type(4) != 2 && st->column_type(4) != 1)
      return fail(Error("Invalid column type at index: 4, name: recency_days", 20));
    const double recency = st->column_double(4);
    if (auto tail = read_leg_tail(*st, 5, row); !tail) return fail(tail.error());
    std::vector<float> vec = decode_embedding(*blob);
    // Has to run before the vector is moved into the hit. A stored vector of another width, or an
    // empty one, scores 0 and stays in the list.
    const double sim = cosine_similarity(query.embedding, vec);
    out.hits.push_back(VectorLegHit{std::move(row.chunk_id), std::move(row.path), std::move(row.text),
                                    std::move(vec), std::move(*row.scope), std::move(row.chunk_tag),
                                    std::move(row.created_at), sim, recency, row.pinned,
                                    std::move(row.project_id)});
  }

  if (!key_matches.empty()) {
    for (auto& hit : out.hits) {
      auto it = key_matches.find(hit.chunk_id);
      // Written as a negated "greater" so that an equal score, or one that is not a number, leaves
      // the chunk alone. With an own cosine of 0 a key at 0.99 lifts; with 1.0 a key at 0.5 does
      // not.
      if (it == key_matches.end() || !(it->second.score > hit.similarity)) continue;
      // The own cosine must be saved before the next line overwrites it.
      out.raw_vector_sims[hit.chunk_id] = hit.similarity;
      hit.similarity = it->second.score;
    }
  }
  // Sorting comes after the lift and before the cut, so that a chunk with a weak vector but a
  // strong key can still enter the pool.
  std::stable_sort(out.hits.begin(), out.hits.end(), hit_before);
  if (out.hits.size() > pool) out.hits.resize(pool);
  return out;
}

// Failures are swallowed: a statement that cannot be prepared or bound gives an empty map, and a
// failing step ends the loop with the keys scored so far.
KeyMatches stream_keys(db::Connection& conn, const VectorQuery& query, bool include_archived) {
  KeyMatches out;
  const std::string sql =
      "SELECT k.chunk_id, k.embedding, k.text FROM memory_chunk_keys k JOIN memory_chunks mc ON mc.id = "
      "k.chunk_id WHERE (mc.invalid_at IS NULL OR mc.invalid_class IN ('duplicate', 'replaced')) AND " +
      std::string(archived_clause(include_archived)) + " AND k.kind != 'card' AND k.model = ?1";
  auto st = conn.prepare(sql);
  if (!st) return out;
  if (auto b = st->bind(1, query.model); !b) return out;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    auto id = st->read_text(0);
    auto blob = st->read_blob(1);
    auto text = st->read_text(2);
    // One unreadable row is passed over and the reading goes on.
    if (!id || !blob || !text) continue;
    const std::vector<float> vec = decode_embedding(*blob);
    // A key without a vector gets no entry at all, whereas one of another width gets an entry with
    // score 0.
    if (vec.empty()) continue;
    const double sim = cosine_similarity(query.embedding, vec);
    // The text is copied here because the next line may still need it. Keys of one chunk scoring
    // 0, 0.7071 and 0.7071 leave the second in place, as only a strictly higher score replaces.
    auto [it, added] = out.try_emplace(std::move(*id), KeyMatch{sim, *text});
    if (!added && sim > it->second.score) it->second = KeyMatch{sim, std::move(*text)};
  }
  return out;
}

}  // namespace

// Copies instead of moving, so the hit stays whole; the order of the values must match LegHit.
LegHit VectorLegHit::to_leg_hit() const {
  return LegHit{chunk_id, path, text, scope, chunk_tag, created_at, similarity, recency_days, pinned, project_id};
}

double unclamped_cosine(std::span<const float> a, std::span<const float> b) {
  if (a.empty() || b.empty() || a.size() != b.size()) return 0.0;
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], y = b[i];
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  const double d = std::sqrt(na) * std::sqrt(nb);
  // Keeps a zero vector from dividing 0 by 0. For (1,0) and (1,1) the divisor is 1 * 1.4142,
  // giving 0.7071.
  if (d == 0.0) return 0.0;
  return dot / d;
}

double cosine_similarity(std::span<const float> a, std::span<const float> b) {
  const double value = unclamped_cosine(a, b);
  // A vector holding a NaN or an infinity compares with nothing.
  if (!(value > 0)) return 0.0;
  // Rounding can carry the quotient of two parallel vectors slightly above 1.
  return std::min(value, 1.0);
}

Result<ChunkVectorLegResult> chunk_vector_leg(db::Connection& conn, const VectorQuery& query, std::size_t pool,
                                              const KeyMatches& key_matches, bool include_archived,
                                              const std::optional<std::string>& principal) {
  if (!principal) {
    VectorCache& cache = cache_of(query);
    // Asks for 32 spare hits, so that many can be lost in recall_candidates before the answer
    // falls short of the pool. A pool of 20 asks for 52; one too near the largest size_t is left
    // as it is, since the sum would wrap to a small number.
    const std::size_t ask = pool > std::numeric_limits<std::size_t>::max() - 32 ? pool : pool + 32;
    // The key matches go into the scan itself, so the lift already counts in its ranking and
    // cache_route has none to do.
    if (auto scan = cache.scan_chunk_vectors(conn, query.model, query.embedding, ask, &key_matches))
      return cache_route(conn, *scan, pool, include_archived);
    if (cache_still_loading(cache)) {
      write_stderr_line("[mem-search] vector leg skipped — vector cache still loading (cold start)");
      return ChunkVectorLegResult{};
    }
  }
  return streaming_route(conn, query, pool, key_matches, include_archived, principal);
}

// The map has the type that chunk_vector_leg takes as its key matches, so a caller who wants the
// lift runs this leg first.
KeyMatches key_vector_leg(db::Connection& conn, const VectorQuery& query, bool include_archived) {
  VectorCache& cache = cache_of(query);
  if (auto scan = cache.scan_key_vectors(conn, query.model, query.embedding)) return std::move(*scan);
  if (cache_still_loading(cache)) {
    write_stderr_line("[mem-search] key pool skipped — vector cache still loading (cold start)");
    return {};
  }
  return stream_keys(conn, query, include_archived);
}

}  // namespace orv::memory::search
