// The program to start for a configured command, relative to a base folder
// (the install root). Shared by the command line and the MCP client, which
// sits below it. Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

namespace orv::project {

// A bare program name (no "/" and no "\") stays as it is, to be looked up on
// the search path; an absolute path stays; any other path is joined to
// `base`. "npx" and "npm" are bare names here: this platform's launchers
// carry no ".cmd" suffix.
std::filesystem::path resolve_relative_path(std::string_view command,
                                            const std::filesystem::path& base);

}  // namespace orv::project
