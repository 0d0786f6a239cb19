// The JSON rows of the tool searches: intent-search hits and the stored
// tool catalogue. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orv::cli::servers {

// One hit of an intent search.
struct IntentHit {
  std::string server;
  std::string tool;
  double score = 0;
};

// One stored catalogue tool.
struct CatalogTool {
  std::string server;
  std::string tool;
  std::optional<std::string> description;
  std::optional<std::string> input_schema;  // the stored schema text, not parsed
};

// {"score": number (null when not finite), "server", "tool"} per hit.
nlohmann::json intent_rows(const std::vector<IntentHit>& hits);

// {"description": text or null, "schema": text or null, "server", "tool"}
// per tool.
nlohmann::json catalog_rows(const std::vector<CatalogTool>& tools);

}  // namespace orv::cli::servers
