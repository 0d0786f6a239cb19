// What a tool call would receive, without making it: the tool's stored
// input schema (or the empty object schema) and the arguments the
// parameter engine fills from a sentence, with the stored rule that took
// part. The `brain` command's parameter test prints both.
//
// Thread-safe: generate_tool_params holds the loader's engine lock while
// the engine works.
#pragma once

#include <optional>
#include <string_view>

#include "parameter_engine/parameter_rule.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::brain_loader {

class BrainLoader;

// The arguments the engine produced, as it produced them (the schema-typed
// cleaning of a real call is not applied), and the engine's rule for
// "server::tool" when it holds one (the key compared exactly).
struct GeneratedParams {
  nlohmann::json params;
  bool used_rule = false;
  std::optional<parameter_engine::ParameterRule> rule;
};

// The stored input schema of the server's tool; {"properties":{},
// "type":"object"} when none is stored. A database error is returned.
Result<nlohmann::json> tool_schema_or_default(BrainLoader& loader, std::string_view server,
                                              std::string_view tool);

// The server's stored rules loaded (a failure only noted under DEBUG), then
// the engine's arguments for `query` against the schema above. The schema
// read's and the engine's errors are returned.
Result<GeneratedParams> generate_tool_params(BrainLoader& loader, std::string_view server,
                                             std::string_view tool, std::string_view query);

}  // namespace orv::brain_loader
