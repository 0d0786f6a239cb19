// The bulk vector passes over memory.db:
//   - reembed_all strips the old extraction boilerplate out of chunk texts,
//     keeps each unstripped text in the shadow column `legacy_text` and
//     re-embeds the stripped text;
//   - revert puts the shadowed texts back, re-embeds them and clears every
//     shadow;
//   - swap_model moves every chunk vector and every question-key vector to
//     the active model, texts untouched.
//
// Each pass works in batches in rowid order; each batch is embedded first
// and then written whole in its own BEGIN IMMEDIATE transaction (a text is
// only ever rewritten together with its shadow and its new vector). The
// progress lives in the rows themselves (the shadow, the model column), so
// a pass that stops anywhere, killed or failed, is resumed by running it
// again. Only one pass runs on a memory.db at a time (memory/reembed_lock.h).
//
// Chunk texts are embedded as documents, key texts as queries: the search's
// key leg compares key vectors with query vectors.
//
// The passes run on the calling thread and take the database's lock for one
// statement or one batch at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "memory/sync.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::reembed {

struct ReembedReport {
  std::uint64_t processed = 0;  // rows read this run
  std::uint64_t rewritten = 0;  // rows whose text changed and were re-embedded
  std::uint64_t unchanged = 0;  // rows the strip left as they were
  std::uint64_t remaining = 0;  // rows still in the old format after the run
  friend bool operator==(const ReembedReport&, const ReembedReport&) = default;
};

struct SwapReport {
  std::uint64_t chunks_migrated = 0;
  std::uint64_t keys_migrated = 0;
  std::uint64_t remaining = 0;  // chunk and key vectors still of another model
  friend bool operator==(const SwapReport&, const SwapReport&) = default;
};

struct PassOptions {
  // With the process's models (memory::sync::default_embedder).
  PassOptions();
  // With another embedder; a program that passes its own never links the
  // process's models.
  explicit PassOptions(sync::Embedder e);

  // `usable` gates every pass, `embed_documents` makes chunk vectors,
  // `embed_queries` key vectors, `model_name` (read once per pass) is
  // stamped on every vector written.
  sync::Embedder embedder;
  // One progress line per written batch, without its line end. Empty:
  // standard output, flushed.
  std::function<void(const std::string&)> print;
  // The WAL checkpoint after every 8th batch and at the end. Empty: the
  // database's TRUNCATE checkpoint, its error ignored.
  std::function<void()> checkpoint;
  // After every committed batch: the watchdog's progress mark.
  std::function<void()> on_batch;
};

// The batch size a pass uses: clamped to 16..2048.
std::size_t clamp_batch_size(std::size_t batch_size);

// Strips the rows selected by the legacy-format filter, at most
// `max_batches` batches (0 is 1). Without a usable embedder: "mem reembed
// requires the embedder (ORT_DYLIB_PATH unset) — refusing to strip without
// re-embedding", nothing read or written.
Result<ReembedReport> reembed_all(db::Database& db, std::size_t batch_size, std::size_t max_batches,
                                  const PassOptions& options = PassOptions());

// Moves chunk vectors, then key vectors, to the active model: each loop at
// most `max_batches` batches (0 is 1). Chunks without a vector are left
// alone. Without a usable embedder: "mem reembed --swap-model requires the
// embedder (ORT_DYLIB_PATH unset)".
Result<SwapReport> swap_model(db::Database& db, std::size_t batch_size, std::size_t max_batches,
                              const PassOptions& options = PassOptions());

// Restores every shadowed text until none is left; answers how many were
// restored. Without a usable embedder: "mem reembed --revert requires the
// embedder (ORT_DYLIB_PATH unset)".
Result<std::uint64_t> revert(db::Database& db, std::size_t batch_size,
                             const PassOptions& options = PassOptions());

}  // namespace orv::memory::reembed
