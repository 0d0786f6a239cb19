// The installation plan shown before an installation; see plan.h.
#include "server_install/plan.h"

#include <fmt/format.h>

#include "records/registry_package.h"
#include "server_discovery/install_hints.h"
#include "server_discovery/registry_entry.h"
#include "server_install/package_install.h"

namespace orv::server_install {

namespace {

using server_discovery::InstallMethod;

// Takes `first` by value and appends to that copy; an empty `rest` returns it unchanged. The
// result is text for the plan, so words are not quoted.
std::string join(std::string first, const std::vector<std::string>& rest) {
  for (const auto& w : rest) first += " " + w;
  return first;
}

// Mirrors the branches of install_from_package_data by hand, so a change to a command there needs
// the same change here. Other types, such as nuget, set only the version and leave the command
// list empty.
void plan_package(const records::PackageInfo& p, InstallPlan& plan) {
  plan.version = p.version;
  const auto declared = server_discovery::package_argument_args(p);
  const std::string& type = p.registry_type;
  if (type == "npm") {
    plan.commands.push_back(join("npx --yes " + npm_spec(p.identifier, &p), declared) +
                            "  (trial start)");
  } else if (type == "pypi") {
    plan.commands.push_back("pip install " + p.identifier +
                            server_discovery::pip_version_spec(p.version));
    plan.commands.push_back(join(p.identifier, declared) + "  (trial start)");
  } else if (type == "oci") {
    plan.commands.push_back("docker pull " + p.identifier);
    plan.commands.push_back(join("docker run --rm -i " + p.identifier, declared) +
                            "  (trial start)");
  }
}

// Uses the same hint and launch functions as the installation. For npm it shows the "npx" launch,
// since the program that lands in the server's folder is known only after the run.
void plan_instructions(std::string_view instructions, InstallPlan& plan) {
  auto hint = instructions_hint(instructions);
  if (!runnable_manager(hint.manager)) return;
  plan.commands.push_back(join(hint.manager, hint.args));
  const auto launch = instructions_launch(hint);
  plan.commands.push_back(join(launch.command, launch.args) + "  (trial start)");
}

}  // namespace

const records::PackageInfo* npm_package_record(const server_discovery::RegistryEntry& entry,
                                               std::string_view package) {
  if (!entry.packages) return nullptr;
  // Answers the first match as a pointer into `entry`, so it is valid only while the entry lives
  // and its packages stay unchanged.
  for (const auto& p : *entry.packages)
    if (p.registry_type == "npm" && p.identifier == package) return &p;
  return nullptr;
}

std::string npm_spec(std::string_view package, const records::PackageInfo* record) {
  std::string spec(package);
  if (record && record->version && !record->version->empty()) spec += "@" + *record->version;
  return spec;
}

InstallPlan plan_installation(const server_discovery::RegistryEntry& entry, std::string_view name) {
  InstallPlan plan;
  const auto& method = entry.install_method;
  // get_if answers null unless the method holds that kind, so at most one branch fills the plan.
  if (const auto* npm = method.get_if<InstallMethod::Npm>()) {
    const auto* record = npm_package_record(entry, npm->package);
    if (record) plan.version = record->version;
    const std::string spec = npm_spec(npm->package, record);
    plan.commands.push_back("npm --version");
    plan.commands.push_back(fmt::format("npm install {}  (in MCP-servers/{})", spec, name));
    std::vector<std::string> args;
    if (record) args = server_discovery::package_argument_args(*record);
    // The program's name stands as a placeholder, because it comes from the "bin" of a package
    // that is not installed yet.
    plan.commands.push_back(
        join(fmt::format("MCP-servers/{}/node_modules/.bin/<the package's program>", name), args) +
        "  (trial start)");
  } else if (const auto* binary = method.get_if<InstallMethod::Binary>()) {
    // "pypi:" is five characters long, so substr(5) leaves the package: "pypi:weather" gives
    // "weather". Any other location is shown as a download.
    if (binary->location.size() >= 5 && binary->location.starts_with("pypi:")) {
      const std::string package = binary->location.substr(5);
      plan.commands.push_back("pip --version");
      plan.commands.push_back("pip install " + package);
      plan.commands.push_back("which " + package);
      plan.commands.push_back(
          fmt::format("{} (when found), else python3 -m <module>  (trial start)", package));
    } else {
      plan.commands.push_back(
          fmt::format("download {} to MCP-servers/{}/{}", binary->location, name, binary->name));
      plan.commands.push_back(fmt::format("MCP-servers/{}/{}  (trial start)", name, binary->name));
    }
  } else if (const auto* git = method.get_if<InstallMethod::Git>()) {
    // The space after the branch keeps it apart from "--", which ends git's options so that the
    // address cannot be read as one. Branch "main" gives "git clone --branch main -- " and no
    // branch "git clone -- ".
    plan.commands.push_back(fmt::format("git clone {}-- {} MCP-servers/{}",
                                        git->branch ? "--branch " + *git->branch + " " : "",
                                        git->url, name));
    plan.commands.push_back(
        fmt::format("npm install  (in MCP-servers/{}, when it holds package.json)", name));
    plan.commands.push_back("the start command detected in the clone  (trial start)");
  } else if (const auto* manual = method.get_if<InstallMethod::Manual>()) {
    // Registry packages come before the free text, and only the first of them is planned; the
    // instructions count only when there is none.
    if (entry.packages && !entry.packages->empty())
      plan_package(entry.packages->front(), plan);
    else
      plan_instructions(manual->instructions, plan);
  }
  return plan;
}

}  // namespace orv::server_install
