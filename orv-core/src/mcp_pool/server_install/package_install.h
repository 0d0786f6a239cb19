// Installing a server whose registry entry holds no program to fetch: from
// its free-text instructions (only known package managers are run) or from
// the first of its registry packages. Each runs at most one installation
// command, directly with separate arguments (never through a shell), its
// output captured, and answers the command that starts the server. Lines go
// to standard output.
#pragma once

#include <filesystem>

#include <string_view>

#include "server_install/launch.h"
#include "util/error.h"

namespace orv::records {
struct PackageInfo;
}

namespace orv::server_discovery {
struct InstallHint;
}

namespace orv::server_install {

// The installation command read out of instructions
// (server_discovery::parse_install_instructions), with the package word of
// "pip3 install <p>" and "brew install <p>", which the two-word reading
// leaves out.
server_discovery::InstallHint instructions_hint(std::string_view instructions);

// Whether instructions naming `manager` are run: npm, npx, pip, pip3, uvx,
// cargo, go, docker or brew.
bool runnable_manager(std::string_view manager);

// The launch that follows a successful run of a runnable hint (see
// install_from_instructions).
LaunchCommand instructions_launch(const server_discovery::InstallHint& hint);

// Reads the command out of the instructions, runs it when its program is one
// of npm, npx, pip, pip3, uvx, cargo, go, docker, brew, and answers the
// launch: go and cargo, pip, pip3 and brew launch the package they installed
// ("go install p@v" the last path part of p), npm launches "npx <package>",
// npx, uvx and docker their own command unchanged. "dotnet add package"
// changes a project file in the working folder, so it is not run: the answer
// is an error beginning "Manual installation required: ". A package word
// beginning with "-" is refused before anything runs.
//
// npm runs in `server_folder` (made when missing), which gets a package.json
// of its own first, so that npm never climbs to a project's manifest above
// it; when what it installed there declares a program, that program is the
// launch instead of "npx <package>".
Result<LaunchCommand> install_from_instructions(std::string_view instructions,
                                                const std::filesystem::path& server_folder);

// By the package's registry type: "npm" runs nothing and launches
// "npx --yes <identifier>[@<version>]"; "pypi" runs
// "pip install <identifier>[==<version>]" and launches the identifier;
// "oci" runs "docker pull <identifier>" and launches
// "docker run --rm -i <identifier>"; each launch followed by the package's
// declared arguments. "nuget" runs nothing and fails with "Manual
// installation required: …"; "mcpb" and other types fail. An identifier or
// version beginning with "-" is refused before anything runs.
Result<LaunchCommand> install_from_package_data(const records::PackageInfo& package);

// Refuses a registry-supplied word that a package manager would read as an
// option; `what` names it in the error ("package identifier", "version").
Status check_not_option(std::string_view word, std::string_view what);

}  // namespace orv::server_install
