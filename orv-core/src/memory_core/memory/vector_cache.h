// The in-memory vector cache: every stored chunk vector of memory.db and
// every question-key vector, held at half precision with a norm each, so
// that a search scores a query against all of them without reading the
// database.
//
// One VectorCache per process (instance()); tests build their own. The
// cache holds the vectors of one embedding model only, the model of the
// query: vectors of two models may share a width and must never be
// compared, so a query of another model reloads the pools for that model.
//
// Thread-safety: every member may be called from any thread. Scans hold
// the read lock for their whole run; a refresh loads without any cache lock
// and takes the write lock only to swap the pools in, and at most one load
// runs at a time (a second caller never waits, it answers at once).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace orv::sqlite {
class Connection;
class Statement;
}  // namespace orv::sqlite

namespace orv::memory {

// What is known about one table at one moment. -1 counts and an empty id
// stand for a query that failed.
struct TableFingerprint {
  std::int64_t row_count = -1;
  std::int64_t max_rowid = -1;
  std::string last_id;
  friend bool operator==(const TableFingerprint&, const TableFingerprint&) = default;
};

// One pool of vectors: `dim` binary16 values per entry, in load order.
struct VectorPool {
  // Chunk pool: the chunk id of each entry. Key pool: the chunk the key
  // belongs to (one chunk may have several keys).
  std::vector<std::string> ids;
  std::vector<std::uint16_t> vectors;
  // The norm of each entry as stored (from its binary16 values).
  std::vector<float> norms;
  // Key pool only: each key's text.
  std::vector<std::string> texts;
  TableFingerprint fingerprint;
  // The row identity of each entry (chunk id, or the key's own id) to its
  // position, so that a row loaded again replaces its entry instead of
  // standing twice.
  std::unordered_map<std::string, std::size_t> slot_of_row;

  std::size_t size() const { return ids.size(); }
  // Appends `values` at binary16 and returns their norm as stored: the
  // square root of the sum of the widened values' squares, summed in double
  // in index order.
  float push(std::span<const float> values);
};

// One hit of the chunk scan: a chunk, its score after the key lift, and its
// stored vector widened to 32-bit floats.
struct VectorHit {
  std::string chunk_id;
  double score = 0;
  std::vector<float> vector;
};

// The best key of a chunk: its score and its text.
struct KeyMatch {
  double score = 0;
  std::string text;
};
using KeyMatchMap = std::unordered_map<std::string, KeyMatch>;

struct ChunkScan {
  std::vector<VectorHit> hits;
  // The chunk's own score, for chunks whose score a key lifted.
  std::unordered_map<std::string, double> raw_scores;
};

// What the streaming forms of the load queries hand over per row; the
// embedding's bytes are valid only during the call.
using ChunkRowVisitor = std::function<void(std::string chunk_id, std::span<const std::byte> embedding)>;
using KeyRowVisitor = std::function<void(std::string id, std::string chunk_id, std::string text,
                                         std::span<const std::byte> embedding)>;

// Rows of the load queries.
struct ChunkRow {
  std::string chunk_id;
  std::vector<std::byte> embedding;
};
struct KeyRow {
  std::string id;  // the key's own id
  std::string chunk_id;
  std::string text;
  std::vector<std::byte> embedding;
};

class VectorCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The process-wide cache.
  static VectorCache& instance();

  // `clock` stands in for the monotonic clock (tests age the cache with it).
  explicit VectorCache(Clock clock = {});
  VectorCache(const VectorCache&) = delete;
  VectorCache& operator=(const VectorCache&) = delete;

  // Brings the pools up to date with memory.db for `model`'s vectors: true
  // when they may be used. Returns at once (with is_ready()) while another
  // thread loads. Scans pass 900 seconds as `max_age_secs`, the daemon 780.
  bool refresh(sqlite::Connection& conn, std::int64_t max_age_secs, std::string_view model);
  // The cache holds vectors (of some model).
  bool is_ready() const;
  // True while some thread is loading (the refresh lock is held).
  bool is_loading() const;
  // Chunk and key vectors held now (0 before the first load).
  std::size_t pooled_vectors() const;
  // Set once the pools would exceed max_bytes(); final for this cache.
  bool disabled() const { return disabled_.load(); }

  // The query's key scan: per chunk its best-scoring key. Nothing when the
  // cache cannot be used for this query.
  std::optional<KeyMatchMap> scan_key_vectors(sqlite::Connection& conn, std::string_view model,
                                              std::span<const float> query);
  // The k best chunks for the query, a chunk taking its best key's score
  // when that is higher. Nothing when the cache cannot be used.
  std::optional<ChunkScan> scan_chunk_vectors(sqlite::Connection& conn, std::string_view model,
                                              std::span<const float> query, std::size_t k,
                                              const KeyMatchMap* keys);

  // Per pool entry, the query's cosine (clamped to 0..1), in pool order;
  // large pools on several threads (scan_thread_count()). An error when a
  // scoring thread could not run.
  static Result<std::vector<double>> score_pool(const VectorPool& pool, std::size_t dim,
                                                std::span<const float> query, float query_norm);
  static void score_range(const VectorPool& pool, std::size_t dim, std::span<const float> query,
                          float query_norm, std::size_t start, std::span<double> out);
  // Threads for a pool of `entries`: 1 below 32768; else
  // ORV_MEMORY_SCAN_THREADS (1..16) or half the processors, at most 4.
  static std::size_t scan_thread_count(std::size_t entries);

  // The probes and loads of a refresh, on any connection to memory.db.
  static TableFingerprint table_fingerprint(sqlite::Connection& conn, std::string_view table,
                                            std::string_view id_column);
  static std::string id_at_rowid(sqlite::Connection& conn, std::string_view table,
                                 std::string_view id_column, std::int64_t rowid);
  static std::uint64_t estimate_bytes(sqlite::Connection& conn);
  // ORV_MEMORY_VECTOR_CACHE_MAX_MB in bytes; 768 MiB by default.
  static std::uint64_t max_bytes();
  // `model`'s rows with after_rowid < rowid <= up_to_rowid, in rowid order.
  static Result<std::vector<ChunkRow>> load_chunk_rows(sqlite::Connection& conn, std::int64_t after_rowid,
                                                       std::int64_t up_to_rowid, std::string_view model);
  // The same for keys, leaving out those of kind 'card'.
  static Result<std::vector<KeyRow>> load_key_rows(sqlite::Connection& conn, std::int64_t after_rowid,
                                                   std::int64_t up_to_rowid, std::string_view model);
  // The same rows handed over one at a time, so that a load never holds
  // every blob at once. An error after some rows: the caller drops them.
  static Status stream_chunk_rows(sqlite::Connection& conn, std::int64_t after_rowid, std::int64_t up_to_rowid,
                                  std::string_view model, const ChunkRowVisitor& visit);
  static Status stream_key_rows(sqlite::Connection& conn, std::int64_t after_rowid, std::int64_t up_to_rowid,
                                std::string_view model, const KeyRowVisitor& visit);

  // For tests: copies of what is held now.
  struct Snapshot {
    std::vector<std::string> chunk_ids, key_chunk_ids, key_texts;
    std::size_t dim = 0;
    std::string model;
    std::chrono::steady_clock::time_point loaded_at;
  };
  std::optional<Snapshot> snapshot() const;
  // For tests: runs on the loading thread once a load holds the refresh
  // lock, before it reads any row.
  void on_load_start(std::function<void()> hook);

 private:
  struct State {
    VectorPool chunks;
    VectorPool keys;
    std::chrono::steady_clock::time_point loaded_at;
    std::size_t dim = 0;
    std::string model;
    // The database file the pools were read from: a connection to another
    // file never reuses or extends them.
    std::string source;
  };

  std::chrono::steady_clock::time_point now() const;
  bool fresh(const TableFingerprint& fc, const TableFingerprint& fk, std::int64_t max_age_secs,
             std::string_view model, std::string_view source) const;
  // Under the read lock: the state when it can answer a query of this model
  // and width.
  const State* usable(std::string_view model, std::size_t query_dim, std::string_view source) const;

  Clock clock_;
  mutable std::shared_mutex mu_;
  std::optional<State> state_;  // guarded by mu_
  mutable std::mutex refresh_mu_;  // only ever tried
  std::atomic<bool> disabled_{false};
  std::function<void()> load_hook_;
};

// The pieces the cache is built from.
namespace vector_cache {

// Every row of an executed load statement (columns: chunk id, blob; for
// keys: key id, chunk id, text, blob), or the first error: a row that cannot
// be read fails the whole collection.
Result<std::vector<ChunkRow>> collect_chunk_rows(sqlite::Statement& st);
Result<std::vector<KeyRow>> collect_key_rows(sqlite::Statement& st);
// The same reading, one row at a time.
Status visit_chunk_rows(sqlite::Statement& st, const ChunkRowVisitor& visit);
Status visit_key_rows(sqlite::Statement& st, const KeyRowVisitor& visit);

// The change probes: the first column of the first row, as an integer, or
// as text with `rowid` bound to ?1. No row is the database layer's no-rows
// error.
Result<std::int64_t> probe_int(sqlite::Statement& st);
Result<std::string> probe_text_at(sqlite::Statement& st, std::int64_t rowid);

// Little-endian 32-bit floats; 1 to 3 trailing bytes are ignored.
std::vector<float> decode_blob(std::span<const std::byte> blob);
void decode_blob_into(std::span<const std::byte> blob, std::vector<float>& out);

// The dot product of one stored entry with the query as the scans sum it:
// positions in eight partial sums (position j into sum j mod 8), the sums
// added in order, then the positions past the last multiple of eight. The
// portable form widens into `scratch` (dim values); the SIMD form, for CPUs
// with AVX2, FMA and F16C (has_simd_dot()), takes the query widened to
// double. Both give the same bits.
bool has_simd_dot();
double dot_portable(const std::uint16_t* entry, const float* query, std::size_t dim, float* scratch);
double dot_simd(const std::uint16_t* entry, const double* query, std::size_t dim);

// Cuts `scores` into runs of `run` slots (the last may be shorter) and
// scores each on its own thread with `routine(first entry, slots)`,
// returning when all have finished. An error when a thread cannot start.
Status fan_out_scoring(std::span<double> scores, std::size_t run,
                       const std::function<void(std::size_t, std::span<double>)>& routine);

// A scored pool entry.
struct Candidate {
  std::size_t index = 0;
  double score = 0;
};
// Candidate order: the higher score first; when neither score is greater
// (equal, or a NaN), the byte-wise smaller chunk id.
bool comes_before(const Candidate& a, const Candidate& b, const std::vector<std::string>& ids);
// Rearranges `list` so that position `pos` (inside it) holds what a full
// sort would put there, with nothing later before it and nothing earlier
// after it.
void select_top_k(std::span<Candidate> list, std::size_t pos, const std::vector<std::string>& ids);
// Sorts `list` in candidate order.
void sort_candidates(std::span<Candidate> list, const std::vector<std::string>& ids);

// Per chunk id the best (score, key index) into the key-match map, with the
// key texts of `keys`.
KeyMatchMap key_hits_to_map(const std::unordered_map<std::string, std::pair<double, std::size_t>>& best,
                            const VectorPool& keys);
// The selected candidates, in order, as hits with their widened vectors.
using ChunkHit = VectorHit;
std::vector<ChunkHit> chunk_hits_to_records(std::span<const Candidate> selected, const VectorPool& chunks,
                                            std::size_t dim);

}  // namespace vector_cache
}  // namespace orv::memory
