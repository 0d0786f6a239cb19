// LLM calls and key embedding of the key writers.
#include "memory/keygen_llm.h"

#include <fmt/format.h>

#include "llm/llm_complete.h"
#include "llm/watchdog_keepalive.h"
#include "memory/embeddings.h"
#include "structured/call_lane.h"
#include "util/json_instances.h"

namespace orv::memory::keygen {

Result<nlohmann::json> call_lane_kept_alive(const config::memory_config::MemoryConfig& config,
                                            std::string_view user, std::string_view system,
                                            std::string_view lane) {
  // The lambda borrows the arguments by reference, which holds because the call has ended before
  // this function returns.
  return llm::with_watchdog_keepalive(
      [&] { return structured::call_lane(config, user, system, lane); });
}

Result<std::string> complete_kept_alive(const config::memory_config::MemoryConfig& config,
                                        std::string_view user, std::string_view system) {
  return llm::with_watchdog_keepalive(
      [&] { return llm::llm_complete(config, user, system); });
}

Result<std::vector<std::vector<float>>> embed_key_texts(const std::vector<std::string>& texts) {
  auto vectors = embeddings::embed_queries(texts);
  if (!vectors) return fail(vectors.error());
  // Vectors and texts are matched by position, so with a vector missing the later keys would get a
  // neighbour's vector. A wrong count therefore fails the whole batch.
  if (vectors->size() != texts.size())
    return fail(fmt::format("embedder returned {} vector(s) for {} key text(s)", vectors->size(),
                            texts.size()));
  return std::move(*vectors);
}

// An empty name counts as no provider as well. The comparison is exact, so "Heuristic" would pass
// for a real one.
bool no_llm_provider(std::string_view provider) {
  return provider.empty() || provider == "heuristic";
}

}  // namespace orv::memory::keygen
