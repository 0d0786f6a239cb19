// Reading the extraction settings from a JSON value.
#include "config/extraction_config.h"

#include "config/toml_record.h"
#include "util/json_instances.h"

namespace orv::config::memory_config {

Result<ExtractionConfig> extraction_from_json(const nlohmann::json& value) {
  auto config = toml_record::from_json<ExtractionConfig>(value);
  if (!config) return fail(std::move(config.error().message));
  return *std::move(config);
}

}  // namespace orv::config::memory_config
