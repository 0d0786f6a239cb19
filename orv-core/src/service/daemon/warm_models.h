// The daemon's model warm-up: loads the embedding models, starts the
// reranker's background load and fills the vector cache before the first
// request needs them. Runs once in the background at start; its failures
// are only logged.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "util/error.h"

namespace orv::daemon {

// Set (for the rest of the process) just before the warm-up starts the
// reranker's background load; searches then never wait for that load.
inline std::atomic<bool> RERANKER_WARMUP_STARTED{false};

// Embeds "warmup" with the default model, then as a query when a memory
// model is configured (which loads that model): true. Without ONNX Runtime
// there is nothing to load: false at once.
Result<bool> warm_embedding_models();

// Loads the vector cache from `memory_db` for the active model and logs
// "[qo daemon] vector cache prewarm done in {}ms". A file that cannot be
// opened is skipped silently.
void prewarm_vector_cache(const std::filesystem::path& memory_db);

// What the warm-up calls; tests replace them.
struct WarmupSteps {
  std::function<Result<bool>()> warm_up;  // false: nothing to warm
  std::function<bool()> reranker_enabled;
  std::function<void()> start_reranker_load;
  std::function<void(const std::filesystem::path&)> prewarm;
  std::function<std::string()> memory_tag;  // the active memory model's id
};
WarmupSteps real_warmup_steps();

// One run: embedding warm-up (logged as complete, skipped when there was
// no model to load, failed or panicked, all non-fatal), then the reranker's background load when reranking is on,
// then the vector-cache prewarm (a throw there is dropped).
void model_warmup_task(const std::filesystem::path& memory_db,
                       const WarmupSteps& steps = real_warmup_steps());

}  // namespace orv::daemon
