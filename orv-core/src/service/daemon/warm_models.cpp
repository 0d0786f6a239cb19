/*
 * Gets the embedding models, the reranker and the vector cache ready in one run, in that order.
 * The task calls each step through a set of functions, so the sequence can be run with other steps
 * than the real ones. A failed embedding step is logged and does not hold back the later two. The
 * flag for the reranker is the state this run leaves for searches to read.
 */
#include "daemon/warm_models.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "memory/embeddings.h"
#include "memory/reranker.h"
#include "memory/stderr_line.h"
#include "memory/vector_cache.h"
#include "sqlite/sqlite.h"
#include "util/exception_text.h"

namespace orv::daemon {

namespace {
using Clock = std::chrono::steady_clock;

long long whole_ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
}  // namespace

Result<bool> warm_embedding_models() {
  namespace embeddings = memory::embeddings;
  if (!embeddings::ort_dylib_usable()) return false;
  // The vector itself is not used; the call is made for the loading it causes. An error ends the
  // warm-up here, before the query model is tried.
  if (auto v = embeddings::embed_single("warmup"); !v) return fail(v.error());
  // Without a memory model there is no second one to load, and the warm-up still counts as done.
  if (embeddings::active_embed_model().model == embeddings::MemoryModel::None) return true;
  if (auto v = embeddings::embed_query("warmup"); !v) return fail(v.error());
  return true;
}

void prewarm_vector_cache(const std::filesystem::path& memory_db) {
  // Taken before the file is opened, so the logged time covers opening as well as loading.
  const auto start = Clock::now();
  auto conn = sqlite::Connection::open_read_only(memory_db.string());
  if (!conn) return;
  (void)memory::VectorCache::instance().refresh(*conn, 780,
                                                memory::embeddings::active_embed_model().model_id);
  memory::write_stderr_line(
      fmt::format("[qo daemon] vector cache prewarm done in {}ms", whole_ms_since(start)));
}

WarmupSteps real_warmup_steps() {
  return WarmupSteps{
      .warm_up = [] { return warm_embedding_models(); },
      .reranker_enabled = [] { return memory::search::reranker_enabled(); },
      .start_reranker_load =
          [] {
            // The mode is set before the load starts, so the load does not begin without it.
            memory::search::set_reranker_background_mode();
            memory::search::start_reranker_background_load();
          },
      .prewarm = [](const std::filesystem::path& path) { prewarm_vector_cache(path); },
      .memory_tag = [] { return memory::embeddings::active_embed_model().model_id; },
  };
}

void model_warmup_task(const std::filesystem::path& memory_db, const WarmupSteps& steps) {
  const auto start = Clock::now();
  // Two kinds of failure end here: an error in the result is logged by the first branch, a thrown
  // exception by the handler. Both let the run go on to the reranker and the cache.
  try {
    if (auto warmed = steps.warm_up(); !warmed) {
      memory::write_stderr_line(
          fmt::format("[qo daemon] model warmup failed (non-fatal): {}", warmed.error().chain()));
    } else if (!*warmed) {
      memory::write_stderr_line(
          "[qo daemon] model warmup skipped: ONNX Runtime not available, no embedding model "
          "loaded");
    } else {
      // The time is read before the later steps, so it covers the embedding warm-up alone. The tag
      // is asked for only on success.
      memory::write_stderr_line(
          fmt::format("[qo daemon] model warmup complete in {}ms (memory tag={})",
                      whole_ms_since(start), steps.memory_tag()));
    }
  } catch (...) {
    memory::write_stderr_line(fmt::format("[qo daemon] model warmup task panic (non-fatal): {}",
                                          util::exception_message(std::current_exception())));
  }
  // These calls stand outside both try blocks, so a step that throws here would leave the task
  // before the prewarm.
  if (steps.reranker_enabled()) {
    // Set first, so a search that arrives while the load is starting already sees the flag.
    RERANKER_WARMUP_STARTED.store(true);
    steps.start_reranker_load();
  }
  const std::filesystem::path path = memory_db;
  try {
    // Gets its turn whatever became of the models, since it reads stored vectors from the file.
    steps.prewarm(path);
  } catch (...) {
    // The cache loads on the first search instead.
  }
}

}  // namespace orv::daemon
