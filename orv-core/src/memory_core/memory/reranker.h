// The search reranker: a cross-encoder that scores query–passage pairs so
// the memory search can reorder its best candidates.
//
// One model per process, loaded on first use (or, in the daemon, on a
// background thread so that no request waits for it) behind a lock that is
// held for a whole load and a whole scoring call. A failed load is
// remembered for the life of the process: every later request gets the same
// text and nothing touches the runtime again. The daemon's idle unloader
// drops the model; the next request loads it again.
//
// Every function here is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embed_runner/embed_runner.h"
#include "util/error.h"

namespace orv::memory::search {

// One passage's result: its index in the request and the model's raw logit
// (higher is more relevant).
struct RerankScore {
  std::size_t index = 0;
  float score = 0;
  friend bool operator==(const RerankScore&, const RerankScore&) = default;
};

// The reranker models.
enum class RerankModel { BgeBase, BgeV2M3, JinaTurbo };
// "bge-v2-m3" and "jina-turbo" (exactly) name their models; every other
// key is bge-base.
RerankModel rerank_model_from_key(std::string_view key);
std::string_view rerank_key(RerankModel model);    // "bge-base", …
std::string_view rerank_label(RerankModel model);  // "bge-base (~1 GB)", …
// The model's folder in the hub cache: "models--<org>--<name>".
std::string rerank_cache_folder(RerankModel model);
// The model in force: ORV_MEMORY_RERANK_MODEL (trimmed) when set and not
// blank, else `rerank_model` of memory.toml's [daemon] section (trimmed,
// when not blank), else bge-base.
RerankModel chosen_rerank_model();

// One score per passage, highest first; equal scores keep request order.
// An empty list touches nothing. In background mode a request that finds
// the model not ready starts the background load and fails with the
// still-loading text instead of waiting.
Result<std::vector<RerankScore>> rerank(std::string_view query,
                                        std::span<const std::string> passages);

namespace detail {
struct RerankerSlot;
}

// The loaded model, its lock held while this lives.
class RerankerAccess {
 public:
  embed_runner::CrossEncoder& model();
  RerankerAccess(RerankerAccess&&) noexcept = default;
  RerankerAccess& operator=(RerankerAccess&&) noexcept = default;

 private:
  friend Result<RerankerAccess> load_reranker();
  RerankerAccess(std::unique_lock<std::mutex> lock, detail::RerankerSlot* slot)
      : lock_(std::move(lock)), slot_(slot) {}
  std::unique_lock<std::mutex> lock_;
  detail::RerankerSlot* slot_;
};

// The model, loaded if the slot is empty; a remembered failure is returned
// at once.
Result<RerankerAccess> load_reranker();

// The background load's body: loads, then writes the ready line or the
// failure line, and clears the loading flag.
void reranker_load_thread();
// Starts the background load on a detached thread unless the model is
// ready, a load runs, or a load has failed in this process.
void start_reranker_background_load();
// Requests stop waiting for loads from now on (the daemon's warm-up).
void set_reranker_background_mode();

// Whether searches rerank: ORV_MEMORY_RERANKER "0" no, "1" when ONNX
// Runtime is usable; otherwise when it is usable and the machine has 8 or
// more logical processors (decided once per process).
bool reranker_enabled();
// The automatic rule for `processors` (0 counts as 1); writes the
// "auto-disabled" line when it says no.
bool reranker_auto_decision(unsigned processors);

// --- For the idle unloader ---
using Instant = std::chrono::steady_clock::time_point;
std::optional<Instant> reranker_last_use();
void clear_reranker_last_use();
// Drops a loaded model (waiting for a running call) and clears the ready
// flag; true when a model was dropped. A broken lock drops nothing.
bool unload_reranker();
bool reranker_ready();

}  // namespace orv::memory::search
