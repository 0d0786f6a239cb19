// The query-model guard and the vector cache's cold-start gate.
#include "memory/query_gates.h"

#include <mutex>
#include <string>

#include "db/database.h"
#include "memory/embeddings.h"
#include "memory/stderr_line.h"
#include "memory/vector_cache.h"
#include "sqlite/sqlite.h"
#include "util/env.h"

namespace orv::memory::search {
namespace {

// The verdict and the model state it was taken under.
struct Verdict {
  std::mutex mu;
  bool decided = false;          // guarded by mu
  std::uint64_t generation = 0;  // guarded by mu
  std::string model_id;          // guarded by mu
  bool ok = false;               // guarded by mu
};
Verdict& verdict() {
  static Verdict v;
  return v;
}

bool no_other_model(sqlite::Connection& conn, std::string_view table, std::string_view model_id) {
  const std::string sql = "SELECT COUNT(*) FROM " + std::string(table) + " WHERE model IS NOT ?1";
  auto n = conn.query_int(sql, std::string(model_id));
  return n && *n == 0;
}

}  // namespace

bool vault_vectors_match_model(sqlite::Connection& conn, std::string_view model_id) {
  if (!no_other_model(conn, "memory_embeddings", model_id)) return false;
  auto keys = conn.query_int(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'memory_chunk_keys'");
  if (!keys) return false;
  return *keys == 0 || no_other_model(conn, "memory_chunk_keys", model_id);
}

bool query_model_guard(db::Database& memory) {
  Verdict& v = verdict();
  // Held while deciding, so concurrent first searches wait for one answer.
  std::lock_guard lock(v.mu);
  const std::uint64_t generation = embeddings::embed_model_generation();
  const std::string model_id = embeddings::active_embed_model().model_id;
  if (v.decided && v.generation == generation && v.model_id == model_id) return v.ok;
  // The base model is checked too: after a swap back to it, vectors of the
  // other model must not meet its queries either.
  v.ok = memory.with([&](sqlite::Connection& c) { return vault_vectors_match_model(c, model_id); });
  v.decided = true;
  v.generation = generation;
  v.model_id = model_id;
  if (!v.ok) {
    write_stderr_line(
        "[mem-search] ORV_MEMORY_EMBED_MODEL is set but the vault still has vectors from another "
        "model — run `mem "
        "reembed --swap-model`; queries stay on the base embedder until the drain completes");
  }
  return v.ok;
}

bool vector_cache_mode(const VectorCacheProbe& cache) {
  if (env::get("ORV_MEMORY_VECTOR_CACHE") == "0") return false;
  if (cache.over_cap && cache.over_cap()) return false;
  if (cache.pooled_vectors) {
    const auto pooled = cache.pooled_vectors();
    if (pooled && *pooled > 0) return false;
  }
  if (env::get("ORV_MEMORY_COLD_STREAM") == "1") return false;
  if (!cache.try_loader) return false;
  return cache.try_loader() != CacheLoader::Idle;
}

VectorCacheProbe probe_of(const VectorCache& cache) {
  return VectorCacheProbe{
      .over_cap = [&cache] { return cache.disabled(); },
      .pooled_vectors = [&cache]() -> std::optional<std::size_t> { return cache.pooled_vectors(); },
      .try_loader = [&cache] { return cache.is_loading() ? CacheLoader::Loading : CacheLoader::Idle; },
  };
}

}  // namespace orv::memory::search
