// The `orv` entry written into a client's configuration: one that starts
// `orv-core mcp-server` over standard input and output, or one that points
// the client at the loopback HTTP endpoint with its bearer token.
// Pure apart from asking the system for this program's path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::mcp_install {

// {"command": this executable, "args": ["mcp-server", then "--vault" V when
// V is neither empty nor "portable", "--profile" P when P is not exactly
// "full", "--client-id" ID when ID trimmed is not empty], "env":
// {"ORV_PROJECT_PATH": the project, made absolute}} (no "env" for an empty
// project). A client starts the server in a folder of its own choosing, so
// the entry names the project whose memory it serves. "cannot resolve the
// orv-core binary path" when the system cannot name the executable.
Result<nlohmann::json> stdio_entry(std::string_view client_id, std::string_view profile,
                                   std::string_view vault, const std::filesystem::path& project);

// {"headers": {"Authorization": "Bearer " + token}, "url":
// "http://127.0.0.1:<port>/mcp"}. `token` may be a reference the client
// expands ("${NAME}") instead of the token itself.
nlohmann::json http_entry(std::uint16_t port, std::string_view token);

}  // namespace orv::mcp_install
