/*
 * Runs throwaway embeddings so that the cost of loading falls here, and stops at the first one
 * that fails, handing its error to the caller.
 */
#include "daemon/warm_models.h"

#include "memory/embeddings.h"

namespace orv::daemon {

Status warm_embedding_models() {
  namespace embeddings = memory::embeddings;
  if (!embeddings::ort_dylib_usable()) return {};
  if (auto v = embeddings::embed_single("warmup"); !v) return fail(v.error());
  if (embeddings::active_embed_model().model == embeddings::MemoryModel::None) return {};
  if (auto v = embeddings::embed_query("warmup"); !v) return fail(v.error());
  return {};
}

}  // namespace orv::daemon
