/*
 * Passes text through unchanged: any pipeline parses to no operations, and both transforms return
 * their input, the second as a JSON string.
 */
#include "parameter_engine/pipeline.h"

namespace orv::parameter_engine {

std::vector<TransformOperation> parse_pipeline(std::string_view) { return {}; }

std::string apply_transform(std::string_view, std::string_view text) { return std::string(text); }

Result<nlohmann::json> apply_transform_pipeline(EvalContext&, std::string_view, std::string_view query) {
  return nlohmann::json(std::string(query));
}

}  // namespace orv::parameter_engine
