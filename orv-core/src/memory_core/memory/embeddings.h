// Turning text into vectors with the install's local embedding models.
//
// A process holds two model slots: the default model (all-MiniLM-L6-v2,
// shared by every caller) and the memory model (bge-small or gemma-300m,
// used for memory texts and queries only when one is configured). Each slot
// loads on first use behind its own lock, which is held for the whole load
// and for each embedding call, so calls on one slot run one at a time; the
// two slots are independent. A failed load is remembered per slot and
// returned verbatim by every later call, for the life of the process (only
// `refresh_embed_model` clears the memory slot's). The daemon's idle
// unloader empties the slots; the next use loads them again.
//
// Every function here is safe to call from any thread. Errors are values:
// the error's message is the text the callers log or show.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embed_runner/embed_runner.h"
#include "util/error.h"

namespace orv::memory::embeddings {

namespace detail {
struct EmbedSlot;
}

using Vector = std::vector<float>;
using Vectors = std::vector<Vector>;

// Which memory model is configured; None leaves everything to the default
// model.
enum class MemoryModel { None, BgeSmall, Gemma300m };

// The configured memory model, as callers need it: the id that log lines
// and stored rows name, and the texts put in front of a query or a document.
struct EmbedModelSpec {
  std::string model_id;
  std::string query_prefix;
  std::string doc_prefix;
  MemoryModel model = MemoryModel::None;
  friend bool operator==(const EmbedModelSpec&, const EmbedModelSpec&) = default;
};

// The fixed facts of each model.
EmbedModelSpec spec_of(MemoryModel model);
// "bge-small" and "gemma-300m" (exactly) name their models; any other text,
// "minilm" included, is None.
MemoryModel model_from_key(std::string_view key);
// The key of a memory model ("bge-small", "gemma-300m"); nothing for None.
std::optional<std::string_view> key_of(MemoryModel model);

// The model in force: ORV_MEMORY_EMBED_MODEL (trimmed) when it is set and
// not blank, read on every call; else the stored choice, resolved once per
// process (`resolve_embed_model` without paths) unless a refresh replaced it.
EmbedModelSpec active_embed_model();
// The id of the model in force (its `model_id`): the id that stored rows,
// packs and log lines name; "all-MiniLM-L6-v2" when no other is chosen.
std::string active_model_id();

// Whether ONNX Runtime can be loaded at all: ORT_DYLIB_PATH (trimmed) names
// an existing entry. A path that names nothing writes one "[memory]" warning
// per process; an unset variable writes nothing.
bool ort_dylib_usable();

// A held lock on the loaded default model. The caller embeds through it and
// then drops it; while it lives, every other use of the default slot waits.
class DefaultEmbedderLock {
 public:
  // One vector per text from the default model, no prefix.
  Result<Vectors> embed(std::span<const std::string> texts);
  embed_runner::TextEmbedder& model();

  DefaultEmbedderLock(DefaultEmbedderLock&&) noexcept = default;
  DefaultEmbedderLock& operator=(DefaultEmbedderLock&&) noexcept = default;

 private:
  friend Result<DefaultEmbedderLock> lock_default_embedder();
  DefaultEmbedderLock(std::unique_lock<std::mutex> lock, detail::EmbedSlot* slot)
      : lock_(std::move(lock)), slot_(slot) {}
  std::unique_lock<std::mutex> lock_;
  detail::EmbedSlot* slot_;
};

// The default slot, loaded if it is empty. Fails with the remembered text of
// an earlier failed load without touching the runtime.
Result<DefaultEmbedderLock> lock_default_embedder();

// The folder of the model files: the runner's cache-folder variable, else
// its cache-path variable (each when set and not blank, as given), else the
// runner's hidden folder under the install root.
std::filesystem::path embed_cache_dir();

// Replaces every snapshot file of the hub cache under `cache_dir` that was
// unpacked as a link stub ("../../blobs/<hex>", at most 512 bytes) with a
// copy of its blob. Returns how many files it repaired; never fails.
std::size_t repair_link_stubs(const std::filesystem::path& cache_dir);

// The execution providers of a new embedding session: the CPU provider,
// with the Core ML provider ahead of it when ORV_MEMORY_EMBED_CPU is "0".
std::vector<embed_runner::ExecutionProvider> execution_providers();
// The same rule on another variable (the reranker's ORV_MEMORY_RERANK_CPU).
std::vector<embed_runner::ExecutionProvider> execution_providers_for(std::string_view variable);

// The chunk ceiling of document chunking, fixed at the first call in the
// process (see `chunk_ceiling`).
std::size_t max_chunk_chars();
// The rule behind it: ORV_MEMORY_MAX_CHUNK_CHARS (40 or more, else 600),
// clamped to the model's usable window (768 characters for the default
// model, 1536 for the others) with a "[chunker]" line when it is cut.
std::size_t chunk_ceiling(std::optional<std::string_view> setting, std::string_view model_id);

// --- Poisoned model locks ---
//
// A slot's lock is poisoned when an exception escapes the model while a
// holder has it locked (an ordinary error result never poisons it); the
// slot then refuses every use for the life of the process. These build the
// refusal from the held lock and release the lock before they return, so no
// other task is left waiting on it.

// The refusal of `embed_texts` (the memory model): "Memory embedding model
// lock poisoned: poisoned lock: another task failed inside".
Error memory_lock_poisoned_error(std::unique_lock<std::mutex> lock);
// The refusal of the default model's loader (`lock_default_embedder`, which
// `embed_batch` and `embed_single` go through): "Embedding model lock
// poisoned: poisoned lock: another task failed inside".
Error model_lock_poisoned_error(std::unique_lock<std::mutex> lock);

// --- Embedding ---

// Records now as the last use of the embedding models.
void touch_embed_use();
// The memory model, each text behind `prefix` (which may be empty).
Result<Vectors> embed_texts(std::span<const std::string> texts, std::string_view prefix);
// The default model, no prefix.
Result<Vectors> embed_batch(std::span<const std::string> texts);
// One text with the default model; an empty vector when the runner gave none.
Result<Vector> embed_single(std::string_view text);
// The query space: the memory model with its query prefix, or the default
// model when none is configured.
Result<Vectors> embed_queries(std::span<const std::string> texts);
// One query in the query space, cut to its last ORV_MEMORY_EMBED_MAX_QUERY_WORDS
// words (512; 0 keeps it whole) first.
Result<Vector> embed_query(std::string_view query);
// Document cards' vectors: the query space, as their routing questions are
// matched against queries.
Result<Vectors> embed_for_cards(std::span<const std::string> texts);

// The key the swap probe embeds.
inline constexpr std::string_view kSwapProbeKey = "__orv_mem_swap_probe_v1__";

// What the probe found: the cosine of the key embedded through the query
// path and through the list path, and whether the vectors look sound.
struct SwapProbe {
  double similarity = 0;  // 0..1
  std::size_t width = 0;  // of the query-path vector
  double norm = 0;        // its Euclidean norm
  bool finite = false;    // every value of both vectors is finite
};
// Passes when the similarity is at least 0.95, the width is the model's,
// the norm is within 0.01 of 1 and every value is finite.
bool swap_probe_passes(const SwapProbe& probe, std::size_t expected_width);
// The width of a model's vectors.
std::size_t model_width(MemoryModel model);
// Embeds the swap probe key twice and measures the two vectors.
Result<SwapProbe> swap_probe();

// --- ONNX Runtime set-up and the model choice ---

// Sets up the process's ONNX Runtime environment with one global intra-op
// pool when the library is usable (false, doing nothing, when it is not).
// The first call commits it; a later call finds it in place.
bool init_ort_env(std::string_view prefix, bool verbose);
// clamp(n - 2, 4, 8) of the logical processors (4 when unknown: 0).
unsigned default_intra_threads(unsigned processors);
// The pool's thread count: ORV_ORT_INTRA_THREADS as an unsigned number (0
// gives 1, above 12 gives 12), else `default_threads`.
unsigned intra_threads(std::optional<std::string_view> setting, unsigned default_threads);

// The install's memory model: an explicit ORV_MEMORY_EMBED_MODEL, else the
// stored 'memory_embed_model' of the core file, else what the memory file's
// vectors say (a fresh install gets bge-small). Without a path, the files
// are ORV_CORE_DB / ORV_MEMORY_DB, else those of the install root. Never
// fails.
MemoryModel resolve_embed_model(const std::optional<std::filesystem::path>& core_db,
                                const std::optional<std::filesystem::path>& memory_db);
// The trimmed, non-empty 'memory_embed_model' of the core file's metadata.
std::optional<std::string> stored_embed_model(const std::filesystem::path& core_db);
// Resolves the choice again, empties the memory slot and forgets its load
// failure, so the next call loads the model now in force.
void refresh_embed_model(const std::optional<std::filesystem::path>& core_db,
                         const std::optional<std::filesystem::path>& memory_db);
// A number that changes with every refresh: lets a verdict taken under one
// choice notice that the choice changed.
std::uint64_t embed_model_generation();

// --- For the idle unloader ---

using Instant = std::chrono::steady_clock::time_point;
// The last use of either slot, if one is recorded.
std::optional<Instant> last_embed_use();
void clear_last_embed_use();
// Drops the slot's model when it holds one (waiting for a running call);
// true when a model was dropped. A broken lock drops nothing.
bool unload_default_model();
bool unload_memory_model();
bool default_model_loaded();
bool memory_model_loaded();

}  // namespace orv::memory::embeddings
