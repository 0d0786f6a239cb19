// The active model's name and thresholds.
#include "memory/embedding_model.h"

#include "util/env.h"
#include "util/text.h"

namespace orv::memory::embeddings {

// The setting is read again at each call, and its trimmed text must match exactly, case included.
// An unset or unrecognised value falls back to kDefaultModel.
std::string model_name() {
  if (const auto chosen = env::get("ORV_MEMORY_EMBED_MODEL")) {
    const std::string_view choice = util::trim(*chosen);
    if (choice == "bge-small") return "bge-small-en-v1.5-q";
    if (choice == "gemma-300m") return "embeddinggemma-300m";
  }
  return std::string(kDefaultModel);
}

ModelThresholds thresholds_for(std::string_view model) {
  if (model == kDefaultModel) return {0.3, 0.35, 0.75};
  return {0.4, 0.68, 0.92};
}

// Follows the environment setting through model_name, so the thresholds change together with the
// chosen model.
ModelThresholds model_thresholds() { return thresholds_for(model_name()); }

}  // namespace orv::memory::embeddings
