// The vector cache's state, its refresh and its two scans.
#include "memory/vector_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>
#include <utility>

#include "memory/half_float.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory {

namespace {

using steady = std::chrono::steady_clock;

// Holds the embeddings of chunks and of their keys in memory as 16-bit floats and scores a query
// against them. A scan first calls refresh, which compares table fingerprints with the loaded
// state and, if they differ, appends new rows or loads afresh. Rows are read without holding mu_;
// that lock guards state_, shared for scans and exclusive for the merge and swap, while
// refresh_mu_ admits one loader at a time. A scan that cannot use the pools returns nullopt,
// leaving the caller to search another way.
constexpr std::string_view kChunkTable = "memory_embeddings";
constexpr std::string_view kKeyTable = "memory_chunk_keys";
// Equals 805,306,368 bytes; max_bytes falls back to it when the setting is missing, unreadable or
// too large.
constexpr std::uint64_t kDefaultMaxBytes = 768ull * 1024 * 1024;
// Pools with fewer entries are scored on the calling thread, whatever the thread setting says.
constexpr std::size_t kParallelFrom = 32768;
// Caps the configured thread count; the count derived from the hardware stops at 4 by itself.
constexpr std::size_t kMaxThreads = 16;

// Widened norm of binary16 values, as the scans multiply with it.
float norm_of(std::span<const std::uint16_t> halves) {
  // The buffer is kept per thread, so loading many rows does not allocate once per vector.
  thread_local std::vector<float> wide;
  wide.resize(halves.size());
  half_float::widen(halves, wide.data());
  double sum = 0;
  for (float v : wide) sum += static_cast<double>(v) * static_cast<double>(v);
  return static_cast<float>(std::sqrt(sum));
}

float query_norm(std::span<const float> query) {
  double sum = 0;
  for (float v : query) sum += static_cast<double>(v) * static_cast<double>(v);
  return static_cast<float>(std::sqrt(sum));
}

// Rows decoded and narrowed outside any lock, with the identity of the
// table row each entry came from.
struct Batch {
  VectorPool pool;
  // Runs parallel to pool.ids. For chunks the two hold the same id; for keys this is the key's own
  // id, while pool.ids holds the chunk it belongs to and may repeat.
  std::vector<std::string> row_ids;
};

// Adds `batch` to `into`: a row already held replaces its entry in place,
// so that a rewritten vector never stands twice.
void merge(VectorPool& into, Batch&& batch, std::size_t dim) {
  // An empty pool takes over the batch's arrays whole, which spares copying the vectors on a first
  // load.
  if (into.size() == 0) {
    into.ids = std::move(batch.pool.ids);
    into.vectors = std::move(batch.pool.vectors);
    into.norms = std::move(batch.pool.norms);
    into.texts = std::move(batch.pool.texts);
    into.slot_of_row.reserve(batch.row_ids.size());
    for (std::size_t i = 0; i < batch.row_ids.size(); ++i) into.slot_of_row[std::move(batch.row_ids[i])] = i;
    return;
  }
  const VectorPool& b = batch.pool;
  const bool with_texts = !b.texts.empty();
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Entry i occupies dim values from i * dim: with dim 4, entry 2 starts at value 8.
    const auto first = b.vectors.begin() + static_cast<std::ptrdiff_t>(i * dim);
    // The pool's size is the index the new entry will get, so it must be read before the arrays
    // grow below.
    auto [it, added] = into.slot_of_row.try_emplace(batch.row_ids[i], into.size());
    if (added) {
      into.ids.push_back(b.ids[i]);
      into.vectors.insert(into.vectors.end(), first, first + static_cast<std::ptrdiff_t>(dim));
      into.norms.push_back(b.norms[i]);
      if (with_texts) into.texts.push_back(b.texts[i]);
    } else {
      // Overwriting in place keeps the slots of the other entries valid, so slot_of_row needs no
      // update.
      const std::size_t slot = it->second;
      into.ids[slot] = b.ids[i];
      std::copy(first, first + static_cast<std::ptrdiff_t>(dim),
                into.vectors.begin() + static_cast<std::ptrdiff_t>(slot * dim));
      into.norms[slot] = b.norms[i];
      if (with_texts) into.texts[slot] = b.texts[i];
    }
  }
}

// Decodes one row into the batch; a vector that is empty or of another
// width than `dim` (once set) is left out without a word.
void add_row(Batch& batch, std::size_t& dim, std::span<const std::byte> blob, std::string row_id,
             std::string chunk_id, std::string* text) {
  thread_local std::vector<float> values;
  vector_cache::decode_blob_into(blob, values);
  if (values.empty()) return;
  // The first non-empty vector fixes the width for the whole load. refresh passes the same dim for
  // chunks and keys, so if the first chunk has 768 values, a key with 384 is skipped.
  if (dim == 0) dim = values.size();
  if (values.size() != dim) return;
  batch.pool.ids.push_back(std::move(chunk_id));
  // push appends the vector and returns its norm, so ids, norms and vectors grow together. Leaving
  // early above keeps them aligned, because nothing has been added yet.
  batch.pool.norms.push_back(batch.pool.push(values));
  if (text) batch.pool.texts.push_back(std::move(*text));
  batch.row_ids.push_back(std::move(row_id));
}

std::size_t total_halves(const VectorPool& a, const VectorPool& b) { return a.vectors.size() + b.vectors.size(); }

// Whether a row the pool holds was written anew, between the two rowids,
// for another model (a model swap): the pool's entry is then a vector the
// table no longer has for the pool's model, which an append would keep. A
// probe that fails counts as such a row.
bool holds_a_row_moved_to_another_model(sqlite::Connection& conn, std::string_view table,
                                        std::string_view id_column, std::int64_t after_rowid,
                                        std::int64_t up_to_rowid, std::string_view model,
                                        const VectorPool& pool) {
  // Table and column names cannot be bound as parameters, so they are formatted in; the callers
  // here pass constants.
  auto st = conn.prepare(fmt::format(
      "SELECT {} FROM {} WHERE rowid > ?1 AND rowid <= ?2 AND model != ?3", id_column, table));
  if (!st) return true;
  if (!st->bind(1, after_rowid) || !st->bind(2, up_to_rowid) || !st->bind(3, model)) return true;
  for (;;) {
    auto more = st->step();
    if (!more) return true;
    if (!*more) return false;
    auto id = st->read_text(0);
    // A row under another model matters only if the pool holds its id; a row that was never loaded
    // leaves nothing outdated behind. An id that cannot be read counts as held, which leads to a
    // full load.
    if (!id || pool.slot_of_row.contains(*id)) return true;
  }
}

}  // namespace

// --- VectorPool ---

float VectorPool::push(std::span<const float> values) {
  const std::size_t at = vectors.size();
  vectors.resize(at + values.size());
  half_float::narrow(values, vectors.data() + at);
  // The norm is taken from the narrowed values, because the dot product uses those too; the norm
  // of the original floats would differ by the rounding.
  return norm_of(std::span<const std::uint16_t>(vectors.data() + at, values.size()));
}

// --- VectorCache ---

VectorCache& VectorCache::instance() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together.
  static VectorCache cache;
  return cache;
}

VectorCache::VectorCache(Clock clock) : clock_(std::move(clock)) {}

// A clock passed to the constructor replaces the steady clock, so that age limits can be run
// through without waiting.
steady::time_point VectorCache::now() const { return clock_ ? clock_() : steady::now(); }

bool VectorCache::is_ready() const {
  std::shared_lock lock(mu_);
  // A state can exist with dim 0, when the tables held no usable vector; it is loaded but cannot
  // answer a scan.
  return state_ && state_->dim != 0;
}

std::size_t VectorCache::pooled_vectors() const {
  std::shared_lock lock(mu_);
  return state_ ? state_->chunks.size() + state_->keys.size() : 0;
}

bool VectorCache::is_loading() const {
  // Failing to get the lock means another thread is inside a refresh. A lock gained here is
  // released on return.
  std::unique_lock lock(refresh_mu_, std::try_to_lock);
  return !lock.owns_lock();
}

// Takes mu_ itself, so it must not be called with that lock held. Model and database file are
// compared as well as the fingerprints, since other vectors could belong to either.
bool VectorCache::fresh(const TableFingerprint& fc, const TableFingerprint& fk, std::int64_t max_age_secs,
                        std::string_view model, std::string_view source) const {
  std::shared_lock lock(mu_);
  if (!state_ || state_->model != model || state_->source != source) return false;
  if (!(fc == state_->chunks.fingerprint) || !(fk == state_->keys.fingerprint)) return false;
  // The limit is exclusive: with 900 seconds allowed, a state exactly 900 seconds old is stale.
  return now() - state_->loaded_at < std::chrono::seconds(max_age_secs);
}

void VectorCache::on_load_start(std::function<void()> hook) { load_hook_ = std::move(hook); }

// True means that a scan may be tried, not that the pools match the tables: while another thread
// loads, the older pools go on serving. Hence the scans check the state again through usable().
bool VectorCache::refresh(sqlite::Connection& conn, std::int64_t max_age_secs, std::string_view model) {
  if (env::get("ORV_MEMORY_VECTOR_CACHE") == "0") return false;
  if (disabled_.load()) return false;

  const TableFingerprint fc = table_fingerprint(conn, kChunkTable, "chunk_id");
  TableFingerprint fk = table_fingerprint(conn, kKeyTable, "id");
  // The key table arrives with the question-key store; until then the key
  // pool is simply empty.
  bool have_keys = true;
  // A count of -1 is a failed probe. It is taken as an empty table only when the table is
  // confirmed to be absent; any other failure ends the refresh just below.
  if (fk.row_count < 0) {
    if (auto exists = conn.table_exists(kKeyTable); exists && !*exists) {
      fk = TableFingerprint{0, 0, ""};
      have_keys = false;
    }
  }
  if (fc.row_count < 0 || fk.row_count < 0) return false;
  // Ties the pools to one database file, so a connection to another file with equal counts does
  // not get them.
  const std::string source = conn.main_file();
  // The common case ends here without touching refresh_mu_.
  if (fresh(fc, fk, max_age_secs, model, source)) return true;

  // Waiting would stall a search for the length of a load, so a second caller makes do with what
  // is there.
  std::unique_lock refresh_lock(refresh_mu_, std::try_to_lock);
  if (!refresh_lock.owns_lock()) return is_ready();

  // Checked again because another thread may have finished its load between the first check and
  // taking the lock.
  if (fresh(fc, fk, max_age_secs, model, source)) return true;

  if (estimate_bytes(conn) > max_bytes()) {
    // The flag makes later calls return at the top of refresh, so the message is printed and the
    // size estimated just once per trip over the cap.
    disabled_.store(true);
    fmt::print(stderr,
               "[vector-cache] pools exceed ORV_MEMORY_VECTOR_CACHE_MAX_MB — falling back to streaming search "
               "(raise the cap to re-enable)\n");
    return false;
  }

  // Bounded by the rowids of the fingerprints, so that a row committed
  // meanwhile is not loaded now and again by the next append.
  const auto bound = [](std::int64_t max_rowid) {
    // A negative maximum is a failed probe and sets no bound. An empty table gives 0, and the load
    // then reads no row.
    return max_rowid < 0 ? std::numeric_limits<std::int64_t>::max() : max_rowid;
  };
  // The mode: append when the tables only grew since the pools were read.
  // A row rewritten for the same model comes back above the watermark and
  // replaces its entry; one rewritten for another model leaves the pool.
  bool incremental = false;
  // Marks of 0 make the load start from the first row, which is what a full load needs.
  std::int64_t chunk_mark = 0, key_mark = 0;
  std::size_t dim = 0;
  {
    std::shared_lock lock(mu_);
    // An append requires the same model, file and age limit as fresh(), so pools past their age
    // are read in full even if the tables only grew.
    if (state_ && state_->model == model && state_->source == source && now() - state_->loaded_at < std::chrono::seconds(max_age_secs)) {
      const TableFingerprint& oc = state_->chunks.fingerprint;
      const TableFingerprint& ok = state_->keys.fingerprint;
      // Cheap comparisons come first, queries after. With 100 rows up to rowid 100 before and 103
      // up to 103 now, an append reads rowids 101 to 103. A lower count means deleted rows and
      // forces a full load, as does another id at the old watermark, which shows that the rowids
      // no longer mean the same rows.
      incremental = fc.row_count >= oc.row_count && fk.row_count >= ok.row_count &&
                    fc.max_rowid >= oc.max_rowid && fk.max_rowid >= ok.max_rowid &&
                    id_at_rowid(conn, kChunkTable, "chunk_id", oc.max_rowid) == oc.last_id &&
                    (!have_keys || id_at_rowid(conn, kKeyTable, "id", ok.max_rowid) == ok.last_id) &&
                    !holds_a_row_moved_to_another_model(conn, kChunkTable, "chunk_id", oc.max_rowid,
                                                        bound(fc.max_rowid), model, state_->chunks) &&
                    (!have_keys ||
                     !holds_a_row_moved_to_another_model(conn, kKeyTable, "id", ok.max_rowid,
                                                         bound(fk.max_rowid), model, state_->keys));
      if (incremental) {
        chunk_mark = oc.max_rowid;
        key_mark = ok.max_rowid;
        // Carries the width over, so appended vectors must match the pool; a full load starts at 0
        // and takes it from the first vector.
        dim = state_->dim;
      }
    }
  }

  // The hook runs with refresh_mu_ held but not mu_, so scans of the old pools can proceed during
  // it.
  if (load_hook_) load_hook_();
  const auto started = now();
  // Rows are decoded as they are read: a load never holds every blob.
  Batch chunk_batch, key_batch;
  auto chunks_read = stream_chunk_rows(conn, chunk_mark, bound(fc.max_rowid), model,
                                       [&](std::string id, std::span<const std::byte> blob) {
                                         // For a chunk the row's identity and the chunk id are the
                                         // same string, and both get moved, so a copy is needed.
                                         std::string row_id = id;
                                         add_row(chunk_batch, dim, blob, std::move(row_id), std::move(id), nullptr);
                                       });
  // A failed read drops the batches and leaves state_ untouched; the older pools, if any, stay in
  // use.
  if (!chunks_read) return is_ready();
  if (have_keys) {
    auto keys_read = stream_key_rows(
        conn, key_mark, bound(fk.max_rowid), model,
        [&](std::string id, std::string chunk_id, std::string text, std::span<const std::byte> blob) {
          // The key's own id identifies the row, because several keys may point to one chunk and
          // must each keep an entry.
          add_row(key_batch, dim, blob, std::move(id), std::move(chunk_id), &text);
        });
    if (!keys_read) return is_ready();
  }
  const auto load_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now() - started).count();

  std::unique_lock lock(mu_);
  State base;
  if (incremental) {
    // mu_ was released during the load, so the state may have been replaced. An append fits only
    // the pools its marks were taken from; otherwise the batches are dropped.
    if (!state_ || state_->source != source || state_->chunks.fingerprint.max_rowid != chunk_mark ||
        state_->keys.fingerprint.max_rowid != key_mark)
      return true;
    // loaded_at moves along unchanged, so appends do not extend the life of the pools and a full
    // load still comes due.
    base = std::move(*state_);
  } else {
    base.model = std::string(model);
    base.source = source;
    base.loaded_at = now();
  }
  // Pools loaded while the tables were empty have no width yet and take that of the batch.
  if (base.dim == 0) base.dim = dim;
  // With no vector read at all, dim is 0 and there is nothing to merge; the new fingerprints are
  // still stored, so the next check finds the state fresh.
  if (base.dim != 0 && base.dim == dim) {
    merge(base.chunks, std::move(chunk_batch), dim);
    merge(base.keys, std::move(key_batch), dim);
  }
  // These were taken before the load and also bound it, so rows committed since then lie above the
  // mark and come with the next append.
  base.chunks.fingerprint = fc;
  base.keys.fingerprint = fk;
  // The division turns 16-bit values into whole megabytes: 1,024,000 values are 1.95 MB and print
  // as 1.
  if (load_ms > 100) {
    fmt::print(stderr,
               "[vector-cache] {} chunk + {} key vectors loaded in {}ms ({}MB) — lock-free load, swap only under "
               "the write lock\n",
               base.chunks.size(), base.keys.size(), load_ms, total_halves(base.chunks, base.keys) / 524288);
  }
  state_ = std::move(base);
  return true;
}

// The caller must hold mu_ for as long as it uses the pointer, which leads into state_. The check
// is needed after refresh because another thread may have swapped in a different model before the
// lock was taken.
const VectorCache::State* VectorCache::usable(std::string_view model, std::size_t query_dim,
                                              std::string_view source) const {
  if (!state_ || state_->dim == 0 || state_->model != model || state_->dim != query_dim || state_->source != source)
    return nullptr;
  return &*state_;
}

// Scores each key and keeps the best one per chunk, with its index, from which key_hits_to_map
// builds the result together with the key pool.
std::optional<KeyMatchMap> VectorCache::scan_key_vectors(sqlite::Connection& conn, std::string_view model,
                                                         std::span<const float> query) {
  if (!refresh(conn, 900, model)) return std::nullopt;
  std::shared_lock lock(mu_);
  const State* s = usable(model, query.size(), conn.main_file());
  if (!s) return std::nullopt;
  auto scores = score_pool(s->keys, s->dim, query, query_norm(query));
  if (!scores) return std::nullopt;
  std::unordered_map<std::string, std::pair<double, std::size_t>> best;
  best.reserve(s->chunks.size());
  for (std::size_t i = 0; i < s->keys.size(); ++i) {
    const double score = (*scores)[i];
    auto [it, added] = best.try_emplace(s->keys.ids[i], score, i);
    // On a tie the earlier key stays: scores 0.4, 0.7, 0.7 keep the second. A NaN on either side
    // lets the later key win, as no comparison with NaN would be true.
    if (!added && (it->second.first < score || std::isnan(it->second.first) || std::isnan(score)))
      it->second = {score, i};
  }
  return vector_cache::key_hits_to_map(best, s->keys);
}

std::optional<ChunkScan> VectorCache::scan_chunk_vectors(sqlite::Connection& conn, std::string_view model,
                                                         std::span<const float> query, std::size_t k,
                                                         const KeyMatchMap* keys) {
  if (!refresh(conn, 900, model)) return std::nullopt;
  std::shared_lock lock(mu_);
  const State* s = usable(model, query.size(), conn.main_file());
  if (!s) return std::nullopt;
  auto scores = score_pool(s->chunks, s->dim, query, query_norm(query));
  if (!scores) return std::nullopt;

  ChunkScan out;
  std::vector<vector_cache::Candidate> list(scores->size());
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = {i, (*scores)[i]};
  // A key match can raise a chunk but not lower it. A chunk at 0.5 with a key at 0.8 is ranked at
  // 0.8 and its 0.5 goes to raw_scores; a key at 0.3 changes nothing.
  if (keys && !keys->empty()) {
    for (auto& c : list) {
      auto it = keys->find(s->chunks.ids[c.index]);
      if (it == keys->end() || !(it->second.score > c.score)) continue;
      out.raw_scores[s->chunks.ids[c.index]] = c.score;
      c.score = it->second.score;
    }
  }
  // Must come before the k - 1 below, which would wrap around for 0. The raw scores are still
  // returned.
  if (k == 0) return out;
  std::size_t m = list.size();
  if (m > k) {
    // Selecting first means that only k candidates need a full sort, not the whole pool.
    vector_cache::select_top_k(list, k - 1, s->chunks.ids);
    m = k;
  }
  vector_cache::sort_candidates(std::span(list).first(m), s->chunks.ids);
  out.hits = vector_cache::chunk_hits_to_records(std::span(list).first(m), s->chunks, s->dim);
  return out;
}

std::size_t VectorCache::scan_thread_count(std::size_t entries) {
  if (entries < kParallelFrom) return 1;
  if (auto text = env::get("ORV_MEMORY_SCAN_THREADS")) {
    // A setting of 64 gives 16; 0 or unreadable text falls through to the hardware count.
    if (auto n = util::parse_u64(util::trim(*text)); n && *n > 0) return std::min<std::uint64_t>(*n, kMaxThreads);
  }
  // The standard allows 0 here when the number is unknown.
  const unsigned p = std::thread::hardware_concurrency();
  if (p == 0) return 1;
  // Half the hardware threads, between 1 and 4: 6 give 3, 16 give 4, and 1 gives 0, raised to 1.
  return std::max<std::size_t>(1, std::min<std::size_t>(p / 2, 4));
}

Result<std::vector<double>> VectorCache::score_pool(const VectorPool& pool, std::size_t dim,
                                                    std::span<const float> query, float query_norm) {
  std::vector<double> scores(pool.size(), 0.0);
  const std::size_t threads = scan_thread_count(pool.size());
  if (threads < 2) {
    score_range(pool, dim, query, query_norm, 0, scores);
    return scores;
  }
  // Rounds up so that the runs cover the whole pool: 100,000 entries on 3 threads give runs of
  // 33,334, the last being two shorter.
  const std::size_t run = (pool.size() + threads - 1) / threads;
  // Each run writes to its own span of scores and only reads the pool, so the threads need no lock
  // among themselves.
  auto status = vector_cache::fan_out_scoring(scores, run, [&](std::size_t start, std::span<double> out) {
    score_range(pool, dim, query, query_norm, start, out);
  });
  if (!status) return fail(status.error());
  return scores;
}

// Scores the entries from start on, one for each place in out, so the same code serves the whole
// pool and a single run.
void VectorCache::score_range(const VectorPool& pool, std::size_t dim, std::span<const float> query,
                              float query_norm, std::size_t start, std::span<double> out) {
  const bool simd = vector_cache::has_simd_dot();
  // One scratch buffer per call (that is, per thread), nothing per entry.
  std::vector<float> scratch(simd ? 0 : dim);
  // The SIMD dot product takes the query as doubles and the portable one a scratch buffer, so one
  // of the two buffers stays empty.
  std::vector<double> wide_query(simd ? dim : 0);
  for (std::size_t j = 0; j < wide_query.size(); ++j) wide_query[j] = query[j];
  const double qn = query_norm;
  for (std::size_t n = 0; n < out.size(); ++n) {
    const std::size_t i = start + n;
    const std::uint16_t* entry = pool.vectors.data() + i * dim;
    const double dot = simd ? vector_cache::dot_simd(entry, wide_query.data(), dim)
                            : vector_cache::dot_portable(entry, query.data(), dim, scratch.data());
    const double en = pool.norms[i];
    // A zero vector has no direction, and dividing by its norm would give NaN or infinity.
    if (qn == 0 || en == 0) {
      out[n] = 0;
      continue;
    }
    // The cosine, clamped to 0 to 1: -0.2 becomes 0, and a value rounded slightly above 1 becomes
    // 1. A NaN fails both comparisons and passes through, which the key scan allows for.
    double score = dot / (qn * en);
    if (score < 0) score = 0;
    if (score > 1) score = 1;
    out[n] = score;
  }
}

// --- probes and loads ---

TableFingerprint VectorCache::table_fingerprint(sqlite::Connection& conn, std::string_view table,
                                                std::string_view id_column) {
  // Failures become -1, which neither a count nor the maximum of an empty table gives, so refresh
  // can tell a failed probe from an empty table.
  const auto probe = [&](const std::string& sql) -> std::int64_t {
    auto st = conn.prepare(sql);
    if (!st) return -1;
    auto v = vector_cache::probe_int(*st);
    return v ? *v : -1;
  };
  TableFingerprint f;
  f.row_count = probe(fmt::format("SELECT COUNT(*) FROM {}", table));
  // MAX over no rows is NULL, and COALESCE turns that into 0.
  f.max_rowid = probe(fmt::format("SELECT COALESCE(MAX(rowid), 0) FROM {}", table));
  f.last_id = id_at_rowid(conn, table, id_column, f.max_rowid);
  return f;
}

std::string VectorCache::id_at_rowid(sqlite::Connection& conn, std::string_view table, std::string_view id_column,
                                     std::int64_t rowid) {
  // Covers an empty table (0) and a failed probe (-1). The same empty id comes back at the later
  // comparison, so pools read from an empty table can still be appended to.
  if (rowid < 1) return {};
  auto st = conn.prepare(fmt::format("SELECT {} FROM {} WHERE rowid = ?1", id_column, table));
  if (!st) return {};
  auto id = vector_cache::probe_text_at(*st, rowid);
  return id ? *id : std::string();
}

std::uint64_t VectorCache::estimate_bytes(sqlite::Connection& conn) {
  std::int64_t length = 1536;
  if (auto st = conn.prepare("SELECT length(embedding) FROM memory_embeddings LIMIT 1")) {
    if (auto v = vector_cache::probe_int(*st)) length = *v;
  }
  // Counts half the blob's length for each vector: a blob of 1536 bytes counts as 768, and 10,000
  // rows as 7,680,000. One row's length stands for the rest.
  const auto per_vector = static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0) / 2);
  // A failed probe gives -1, which would turn into a huge unsigned number and shut the cache off.
  const auto count = [](std::int64_t n) { return static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)); };
  // Rows of other models are counted too, so the estimate can exceed what a load would keep.
  const std::uint64_t rows = count(table_fingerprint(conn, kChunkTable, "chunk_id").row_count) +
                             count(table_fingerprint(conn, kKeyTable, "id").row_count);
  return per_vector * rows;
}

std::uint64_t VectorCache::max_bytes() {
  const auto mb = util::parse_u64(env::get("ORV_MEMORY_VECTOR_CACHE_MAX_MB"));
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // A larger value would overflow in the multiplication and wrap to a small cap. A setting of 0 is
  // accepted, and then a single stored vector is over the cap.
  if (!mb || *mb > std::numeric_limits<std::uint64_t>::max() / kMiB) return kDefaultMaxBytes;
  return *mb * kMiB;
}

namespace {

// The lower bound is exclusive and the upper inclusive, so successive loads neither repeat nor
// miss a rowid.
constexpr std::string_view kChunkLoad =
    "SELECT me.chunk_id, me.embedding FROM memory_embeddings me "
    "WHERE me.rowid > ?1 AND me.rowid <= ?2 AND me.model = ?3 ORDER BY me.rowid";
// Rows of kind 'card' are left out, yet the table's fingerprint counts them; adding one triggers a
// refresh that loads no vector for it.
constexpr std::string_view kKeyLoad =
    "SELECT k.id, k.chunk_id, k.text, k.embedding FROM memory_chunk_keys k "
    "WHERE k.rowid > ?1 AND k.rowid <= ?2 AND k.kind != 'card' AND k.model = ?3 ORDER BY k.rowid";

Result<sqlite::Statement> load_statement(sqlite::Connection& conn, std::string_view sql, std::int64_t after_rowid,
                                         std::int64_t up_to_rowid, std::string_view model) {
  auto st = conn.prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(after_rowid, up_to_rowid, model); !b) return fail(b.error());
  return st;
}

}  // namespace

// Returns the rows as one list, whereas the stream variant below hands them over one at a time;
// both run the same SQL, so they select the same rows.
Result<std::vector<ChunkRow>> VectorCache::load_chunk_rows(sqlite::Connection& conn, std::int64_t after_rowid,
                                                           std::int64_t up_to_rowid, std::string_view model) {
  auto st = load_statement(conn, kChunkLoad, after_rowid, up_to_rowid, model);
  if (!st) return fail(st.error());
  return vector_cache::collect_chunk_rows(*st);
}

Result<std::vector<KeyRow>> VectorCache::load_key_rows(sqlite::Connection& conn, std::int64_t after_rowid,
                                                       std::int64_t up_to_rowid, std::string_view model) {
  auto st = load_statement(conn, kKeyLoad, after_rowid, up_to_rowid, model);
  if (!st) return fail(st.error());
  return vector_cache::collect_key_rows(*st);
}

// refresh uses this form so that each blob can be narrowed and let go before the next is read.
Status VectorCache::stream_chunk_rows(sqlite::Connection& conn, std::int64_t after_rowid, std::int64_t up_to_rowid,
                                      std::string_view model, const ChunkRowVisitor& visit) {
  auto st = load_statement(conn, kChunkLoad, after_rowid, up_to_rowid, model);
  if (!st) return fail(st.error());
  return vector_cache::visit_chunk_rows(*st, visit);
}

Status VectorCache::stream_key_rows(sqlite::Connection& conn, std::int64_t after_rowid, std::int64_t up_to_rowid,
                                    std::string_view model, const KeyRowVisitor& visit) {
  auto st = load_statement(conn, kKeyLoad, after_rowid, up_to_rowid, model);
  if (!st) return fail(st.error());
  return vector_cache::visit_key_rows(*st, visit);
}

// Copies the ids, texts and state under the lock, so the caller can look at them while a refresh
// swaps the pools. The vectors themselves are not included.
std::optional<VectorCache::Snapshot> VectorCache::snapshot() const {
  std::shared_lock lock(mu_);
  if (!state_) return std::nullopt;
  return Snapshot{state_->chunks.ids, state_->keys.ids, state_->keys.texts, state_->dim, state_->model,
                  state_->loaded_at};
}

}  // namespace orv::memory
