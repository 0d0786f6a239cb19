// The models' similarity thresholds.
#include "memory/embedding_model.h"

#include "memory/embeddings.h"

namespace orv::memory::embeddings {

// Picks the thresholds by an exact, case-sensitive match on the name; any other name gets the
// higher set.
ModelThresholds thresholds_for(std::string_view model) {
  if (model == kDefaultModel) return {0.3, 0.35, 0.75};
  return {0.4, 0.68, 0.92};
}

ModelThresholds model_thresholds() { return thresholds_for(active_model_id()); }

}  // namespace orv::memory::embeddings
