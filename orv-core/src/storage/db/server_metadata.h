// The descriptive columns of a registered server (`mcp_servers`:
// description, install_method, tags, metadata), as
// Database::update_server_metadata rewrites them. A plain value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json_instances.h"

namespace orv::db {

// Each absent field leaves its column as stored. `tags` and `metadata` are
// written as compact JSON text.
struct ServerMetadataUpdate {
  std::optional<std::string> description;
  std::optional<std::string> install_method;
  std::optional<std::vector<std::string>> tags;
  std::optional<nlohmann::json> metadata;
};

}  // namespace orv::db
