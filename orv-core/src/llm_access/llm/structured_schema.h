// The schema of one structured-output lane as it travels from the lane
// registry through `llm_complete` to the provider handlers, which turn it
// into the provider's own enforcement (a forced tool, a json_schema
// response format). A plain value; safe to share read-only between threads.
//
// This header holds the JSON value itself, so it brings nlohmann's library
// in: include it only where the schema is built or read, never from a
// widely included header (llm_complete.h forward-declares the type).
#pragma once

#include <string>

#include "util/json_instances.h"

namespace orv::llm {

struct StructuredSchema {
  std::string name;         // the schema name sent to OpenAI-compatible providers
  std::string description;  // the tool description sent to the Anthropic provider
  nlohmann::json schema;    // the JSON schema itself
};

}  // namespace orv::llm
