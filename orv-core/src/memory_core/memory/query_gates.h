// Two gates a memory search passes before it uses vectors at query time:
// whether a query may be embedded with the active model (the vault's
// vectors are all that model's), and whether the vector cache is still
// cold so the vector legs should skip their work.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace orv::db {
class Database;
}
namespace orv::sqlite {
class Connection;
}
namespace orv::memory {
class VectorCache;
}

namespace orv::memory::search {

// True when no row of memory_embeddings, nor of memory_chunk_keys when that
// table exists, was made by a model other than `model_id`. A query that
// fails counts as a mismatch.
bool vault_vectors_match_model(sqlite::Connection& conn, std::string_view model_id);

// Whether queries may use the active model (`embed_query`) rather than the
// base embedder (`embed_single`). Decided from the memory file once per
// model in force: a refresh or a swap of the model makes the next call
// decide again. A negative verdict writes the "[mem-search]" warning once
// per decision.
bool query_model_guard(db::Database& memory);

// The state of the vector cache that the cold-start gate reads, each part
// asked only when the gate gets to it.
enum class CacheLoader {
  Idle,      // no load runs
  Loading,   // another thread holds the loader lock
  Poisoned,  // the last load failed inside the lock
};
struct VectorCacheProbe {
  std::function<bool()> over_cap;  // switched off by the size cap
  std::function<std::optional<std::size_t>()>
      pooled_vectors;                       // nothing: no pool, or its lock is broken
  std::function<CacheLoader()> try_loader;  // never waits
};

// True when the cache is cold and the vector legs must skip their work.
bool vector_cache_mode(const VectorCacheProbe& cache);

// The probe of a real cache (the process-wide one in the search). Its lock
// is a plain mutex, which no failed load leaves broken, so the loader is
// only ever Idle or Loading.
VectorCacheProbe probe_of(const VectorCache& cache);

}  // namespace orv::memory::search
