// The `install` verb; see install.h.
#include "cli/servers/install.h"

#include <fmt/format.h>

#include "cli/commands/index.h"
#include "db/database.h"
#include "db/servers.h"
#include "project/output.h"
#include "server_discovery/catalog.h"
#include "server_discovery/registry_entry.h"
#include "server_install/installer.h"
#include "server_install/plan.h"
#include "work_logger/work_logger.h"

namespace orv::cli::servers {

namespace {

// Carries one install from the typed name to a registered server. The name is first classed as a
// repository address or a registry name; an address becomes an entry built on the spot, while a
// name is searched for and must match an entry. From there both share one path: print the plan,
// run the installer, log the result. The work log's own outcome is discarded, so a failed log
// entry does not fail the install.
std::string closest_names(const std::vector<server_discovery::RegistryEntry>& found) {
  std::string out;
  for (std::size_t i = 0; i < found.size() && i < 5; ++i) {
    if (i) out += ", ";
    out += found[i].name;
  }
  return out;
}

// An install argument that names a repository rather than a registry entry.
bool is_repository_address(std::string_view text) {
  // The scheme separator may stand anywhere in the text, while the other two forms must start it.
  // The result decides whether the registry search runs.
  return text.find("://") != std::string_view::npos || text.starts_with("ext::") ||
         text.starts_with("file:");
}

// The last path segment of the address without ".git": the server's name.
std::string repository_name(std::string_view address) {
  // Trailing slashes go first, or the last segment would be empty: "a/tools.git/" is cut to
  // "a/tools.git", then "tools.git", then "tools".
  std::string_view rest = address;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // The colon counts as a separator for addresses without a slash, so "file:tools.git" also gives
  // "tools".
  if (const auto slash = rest.find_last_of("/:"); slash != std::string_view::npos)
    rest.remove_prefix(slash + 1);
  if (rest.ends_with(".git")) rest.remove_suffix(4);
  return std::string(rest);
}

}  // namespace

Status install(const std::shared_ptr<db::Database>& database, const project::Root& root,
               const cmd::Install& command, const RegistrySearch& search) {
  const bool from_git = is_repository_address(command.name);
  // An explicit --as-name wins over both derived names; the duplicate check and the plan use this
  // value.
  const std::string wanted =
      command.as_name ? *command.as_name
                      : (from_git ? repository_name(command.name) : command.name);
  if (!command.force) {
    auto existing = database->get_server(wanted);
    if (!existing) return fail(existing.error());
    // A taken name ends the verb with success, before any search or installation.
    if (*existing) {
      project::print_line(fmt::format("❌ Server '{}' already exists", wanted));
      project::print_line("💡 Use --force to reinstall or --as-name to install with different name");
      return {};
    }
  }

  std::optional<server_discovery::RegistryEntry> entry;
  if (from_git) {
    server_discovery::RegistryEntry git;
    git.name = wanted;
    git.description = "Installed from " + command.name;
    git.install_method = server_discovery::InstallMethod::Git{command.name, std::nullopt};
    git.repository = command.name;
    entry = std::move(git);
  }
  // Stays an empty list for a repository address. It is read further down only when no entry was
  // set, which can happen only after a search.
  Result<std::vector<server_discovery::RegistryEntry>> found{};
  if (!from_git) {
    project::print_line(fmt::format("🔍 Searching for server: {}", command.name));
    found = search(command.name);
    if (!found) return fail(found.error());
    entry = server_discovery::find_catalog_entry(*found, command.name);
  }
  if (!entry) {
    // An empty answer and an answer without a match get different errors; the second offers up to
    // five names in the order the search gave them.
    if (found->empty()) return fail(fmt::format("Server '{}' not found in registry", command.name));
    return fail(fmt::format(
        "No server is named exactly '{}'. Closest: {}. Install one of those by its exact name.",
        command.name, closest_names(*found)));
  }

  project::print_line(fmt::format("📦 Found: {} - {}", entry->name, entry->description));
  project::print_line(fmt::format("🔧 Installation method: {}", entry->install_method.text()));
  // The person's command is the consent: what will run is shown before it runs.
  const auto plan = server_install::plan_installation(*entry, wanted);
  project::print_line(
      fmt::format("🏷️  Version: {}", plan.version.value_or("not stated by the registry")));
  if (plan.commands.empty()) {
    project::print_line("▶️  No command will run");
  } else {
    project::print_line("▶️  Commands it will run:");
    for (const auto& line : plan.commands) project::print_line(fmt::format("   $ {}", line));
  }

  auto installed = server_install::install_server(database, *entry, command.as_name);
  if (!installed) {
    const std::string text = installed.error().chain();
    project::print_line(fmt::format("❌ Installation failed: {}", text));
    // The hint depends on this phrase appearing somewhere in the error chain, so rewording it in
    // the installer would switch the advice printed here.
    if (text.find("Manual installation required") != std::string::npos)
      project::print_line("🔗 Follow the manual installation instructions above");
    else
      project::print_line("💡 Try checking your network connection and dependencies");
    return fail(installed.error());
  }
  (void)work_logger::log_installation_blocking(work_logger::WorkLogger::open(root), *installed,
                                               "auto-installation");
  project::print_line(fmt::format("🎉 Successfully installed and configured: {}", *installed));
  project::print_line(fmt::format("💡 Use 'orv-core tools {}' to see available tools", *installed));
  return {};
}

}  // namespace orv::cli::servers
