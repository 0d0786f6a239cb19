// Paths for the arguments through which a tool writes a file or a folder
// (screenshots, snapshots, traces, captured requests): filled just before
// the call with a fresh name under the project, so the output lands in a
// known folder instead of wherever the server happens to run.
//
// Thread-safe; touches the file system only to create folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::output_paths {

// Fills the blank path arguments that `schema` declares as text
// ("filePath", "requestFilePath", "responseFilePath", "outputDirPath") with
// a path below `project_root` named by server, tool and `now` (UTC), and
// creates its folder. Also gives the disk tool of "mcp-monitor" the root
// folder when it was asked for none. Only a folder that cannot be created
// fails; arguments set before that stay set.
Status inject_output_paths(std::string_view server, std::string_view tool,
                           nlohmann::json& arguments, const nlohmann::json& schema,
                           const std::filesystem::path& project_root,
                           std::chrono::system_clock::time_point now);
// The same at the current time.
Status inject_output_paths(std::string_view server, std::string_view tool,
                           nlohmann::json& arguments, const nlohmann::json& schema,
                           const std::filesystem::path& project_root);

}  // namespace orv::output_paths
