// The registry of structured-output lanes: eight named JSON tasks, each
// with its compiled schema, which a project may override with
// `<project root>/.orv/schemas/<lane>.json`. Safe from any thread; the
// override file is read on every call.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "llm/structured_schema.h"
#include "util/error.h"

namespace orv::structured {

using llm::StructuredSchema;

// The lane's schema. The override is looked for under `project_root`
// (never the working folder): a file that parses replaces the schema (one
// "[structured] lane '…' using runtime override …" line on standard error),
// a malformed one is reported with a WARN line and ignored, a missing one is
// silent. Errors: "unknown structured lane '…'", "compiled schema for lane
// '…' is invalid: …".
Result<StructuredSchema> lane_schema(std::string_view lane,
                                     const std::filesystem::path& project_root);

// lane_schema() with the project root of this process: ORV_PROJECT_PATH,
// else the running program's folder when it is a project. Never the working
// folder; without a project only the compiled schemas are used.
Result<StructuredSchema> lane_schema(std::string_view lane);

// The names of the eight lanes, in registry order.
std::span<const std::string_view> lane_names();

}  // namespace orv::structured
