// Which program a configured MCP server command starts, for the layers below
// the command line (the MCP client's transports). Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

namespace orv::project {

// The path to start for `command`: a text without "/" or "\" stays as it is
// (a bare name, looked up on the child's search path; "npx" and "npm" carry
// no suffix on this platform), an absolute path stays, and any other path
// is taken under `base`.
std::filesystem::path resolve_relative_path(std::string_view command, const std::filesystem::path& base);

}  // namespace orv::project
