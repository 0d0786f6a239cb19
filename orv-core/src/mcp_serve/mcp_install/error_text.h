// The error texts of the client configurations this module patches.
// Each is a context message: the failure it wraps stays beneath it as the
// cause (see util/errctx.h). Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace orv::mcp_install {

// Parsing a client configuration as JSON.
std::string not_valid_json(const std::filesystem::path& path);
// Parsing a YAML client configuration.
std::string not_valid_yaml(const std::filesystem::path& path);

}  // namespace orv::mcp_install
