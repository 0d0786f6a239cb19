// An npm package installed into a server's own folder under MCP-servers.
// npm run in a folder without a package.json installs into the nearest
// folder above that has one (a project's own manifest, lockfile and
// node_modules), so the server's folder gets a package.json of its own
// before npm runs. The server is then started from what npm put there: the
// program the installed package declares, linked in node_modules/.bin.
// Reads and writes only inside the given folder; thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "server_install/launch.h"
#include "util/error.h"

namespace orv::server_install {

// Gives `folder` (which must exist) a package.json of its own when it has
// none: a private manifest with no dependencies. An existing one is left as
// it is.
Status ensure_own_manifest(const std::filesystem::path& folder);

// The "dependencies" of `folder`'s package.json, name to version range; empty when
// the file is missing, not JSON or has none.
std::map<std::string, std::string> manifest_dependencies(const std::filesystem::path& folder);

// The package name of a registry argument ("name", "name@version",
// "@scope/name", "@scope/name@version"); empty for any other argument (a path,
// a tarball, a URL, a git or "file:" address). Pure.
std::string registry_package_name(std::string_view package_arg);

// Which package `npm install <package_arg>` put into `folder`, given the folder's
// dependencies before the run: the registry name of the argument when the
// manifest now lists it or node_modules holds it, else the one dependency
// the run added or changed, else the manifest's only dependency. Fails when
// none of these tells.
Result<std::string> installed_package(const std::filesystem::path& folder, std::string_view package_arg,
                                      const std::map<std::string, std::string>& before);

// The launch of the program that the installed `package` declares in its
// "bin": `folder`/node_modules/.bin/<program>, no arguments. A "bin" text
// names the program after the package (its scope left out); of several
// programs the one so named is taken. Fails when the package declares no
// program, or several without that one, or npm linked none.
Result<LaunchCommand> installed_program(const std::filesystem::path& folder,
                                        std::string_view package);

}  // namespace orv::server_install
