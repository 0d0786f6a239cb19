// The error texts of hosts.toml.
// Each is a context message: the failure it wraps stays beneath it as the
// cause (see util/errctx.h). Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace orv::hosts {

// Reading hosts.toml.
std::string read_hosts_toml(const std::filesystem::path& path);
// Parsing hosts.toml.
std::string parse_hosts_toml(const std::filesystem::path& path);

}  // namespace orv::hosts
