// The small pure routines of installing a server: the package manager and
// arguments read out of free-text installation instructions, and the
// command-line words of a registry package's declared arguments. None of
// them runs a process; all are thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::records {
struct PackageInfo;
}

namespace orv::server_discovery {

// A guess at the installation command inside instructions: the package
// manager and its arguments.
struct InstallHint {
  std::string manager;
  std::vector<std::string> args;
  friend bool operator==(const InstallHint&, const InstallHint&) = default;
};

// The first of "dotnet add package W", "npm install W", "pip install W",
// "cargo install W", "go install W" found anywhere in the text (W the next
// run of non-space characters), else its first two words, else its one
// word with no arguments, else ("manual", {"manual"}). Never fails.
InstallHint parse_install_instructions(std::string_view instructions);

// The words of the package's declared arguments, in order: "--<name>" and
// the value for a "named" argument that has a name, the value alone for
// every other one. Empty when the package declares none.
std::vector<std::string> package_argument_args(const records::PackageInfo& package);

// "==<version>" when there is a version, else empty.
std::string pip_version_spec(const std::optional<std::string>& version);

}  // namespace orv::server_discovery
