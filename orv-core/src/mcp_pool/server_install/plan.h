// What an installation of a registry entry will run, worked out before
// anything runs, so the `install` command can show it: the version the
// registry states and each command line in order (tool check, installation,
// lookups, the server's start). Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::records {
struct PackageInfo;
}
namespace orv::server_discovery {
struct RegistryEntry;
}

namespace orv::server_install {

struct InstallPlan {
  std::optional<std::string> version;
  std::vector<std::string> commands;
};

InstallPlan plan_installation(const server_discovery::RegistryEntry& entry, std::string_view name);

// The registry record of an npm entry's package: the first "npm" package of
// the entry whose identifier is `package`; null when there is none.
const records::PackageInfo* npm_package_record(const server_discovery::RegistryEntry& entry,
                                               std::string_view package);

// What npm installs and npx launches: "<package>@<version>" when the record
// states a non-empty version, else the package.
std::string npm_spec(std::string_view package, const records::PackageInfo* record);

}  // namespace orv::server_install
