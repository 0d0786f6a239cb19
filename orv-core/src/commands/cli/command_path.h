// Which program to start for a command text, as the spawning code of the
// command line resolves it. Pure and thread-safe.
//
// On Windows the bundled Node.js ships "npx.cmd"/"npm.cmd" shims; here the
// launchers carry no suffix, so the names stay as written and the bundled
// copy is "./.node/npx".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orv::cli {

// "./.node/npx" for exactly "npx"; any other text unchanged.
std::string resolve_npx(std::string_view command);

// The path to start: a bare name (no "/" and no "\") stays as it is, to be
// looked up on the search path; an absolute path stays; any other path is
// joined to `base`.
std::filesystem::path resolve_command_path(std::string_view command,
                                           const std::filesystem::path& base);

}  // namespace orv::cli
