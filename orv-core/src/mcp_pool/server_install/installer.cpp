// The server installer; see installer.h.
#include "server_install/installer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "db/database.h"
#include "db/server_health.h"
#include "db/servers.h"
#include "project/output.h"
#include "project/project_root.h"
#include "records/registry_package.h"
#include "server_discovery/http_fetch.h"
#include "server_discovery/install_hints.h"
#include "server_discovery/manifest_apply.h"
#include "server_discovery/official_registry.h"
#include "server_discovery/registry_entry.h"
#include "server_install/child_run.h"
#include "server_install/git_install.h"
#include "server_install/launch.h"
#include "server_install/node_programs.h"
#include "server_install/npm_folder.h"
#include "server_install/package_install.h"
#include "server_install/plan.h"
#include "server_install/trial_start.h"
#include "server_install/validation.h"
#include "util/env.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::server_install {

namespace {

namespace fs = std::filesystem;
using server_discovery::InstallMethod;
using server_discovery::RegistryEntry;
using json = nlohmann::json;

// A download must stay under 256 MiB.
constexpr std::size_t kMaxDownloadBytes = (std::size_t{256} << 20) - 1;

// Shared by the two npm hints, the one for a failing npm and the one for an npm that cannot be
// started.
constexpr std::string_view kNodeSite = "https://nodejs.org/";

std::string npm_missing_text() {
  return fmt::format(
      "npm not available. Install Node.js first:\nDownload from: {}\nUbuntu/Debian: sudo apt "
      "install nodejs npm\n"
      "macOS: brew install node\nWindows: Download from nodejs.org",
      kNodeSite);
}

std::string pip_missing_text() {
  return "pip not available. Install Python pip first:\nUbuntu/Debian: sudo apt install "
         "python3-pip\n"
         "macOS: python3 -m ensurepip --upgrade\nWindows: Download Python from python.org "
         "(includes pip)";
}

// Gives messages such as "create folder /x: Permission denied". Callers that start from errno wrap
// it in an error_code within the call, before another system call can change it.
Status system_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return fail(fmt::format("{} {}: {}", what, util::path_text(path), ec.message()));
}

// Seconds since the Unix epoch, for the metadata. A clock set before 1970 gives 0 instead of a
// negative number.
std::int64_t installed_at() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// A name that becomes a folder under MCP-servers: relative and without "."
// or ".." parts, so it cannot leave that folder.
Status check_folder_name(std::string_view name) {
  // An empty name would make the installation folder MCP-servers itself.
  if (name.empty()) return fail("Refusing an empty installation name");
  if (name.starts_with('/'))
    return fail(fmt::format("Refusing installation name '{}': it is an absolute path", name));
  std::size_t start = 0;
  // Walks the parts between slashes. For "a/../b" the first part is "a" (0 to 1), then start
  // becomes 2 and the part ".." is refused. The "<=" also lets the empty part after a trailing
  // slash be seen; after the last part start is size + 1, which ends the loop. Empty parts, as in
  // "a//b", are accepted.
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    auto part = name.substr(start, end - start);
    if (part == "." || part == "..")
      return fail(
          fmt::format("Refusing installation name '{}': it has a '{}' path component", name, part));
    start = end + 1;
  }
  return {};
}

// The name is joined to the installation folder, so a separator could lead elsewhere, and "." or
// ".." would name a folder instead of a file. Both kinds of slash are refused.
Status check_binary_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos)
    return fail(fmt::format("Refusing binary name '{}': it must be a plain file name", name));
  return {};
}

// Marks a binary entry that pip installs instead of a download. Callers cut the five characters of
// the prefix off, so "pypi:foo" becomes "foo".
bool is_pypi(const InstallMethod::Binary& b) {
  return b.location.size() >= 5 && b.location.starts_with("pypi:");
}

// Resolves the install root anew at each call and creates nothing; create_folder does that where
// it is needed.
fs::path servers_root() { return project::resolve_install_root() / "MCP-servers"; }

// A folder that already exists is no error, so a repeated installation passes here.
Status create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return system_error("create folder", folder, ec);
  return {};
}

// The tool check of a package manager: "<tool> --version" must run and end
// with 0. npm that cannot be started at all gets its own hint.
Status check_tool(process::SpawnOptions command, std::string_view missing_text,
                  bool is_npm = false) {
  // Appended to the given arguments, so whatever words npm_command needs to reach npm stay in
  // front.
  command.argv.push_back("--version");
  // An empty result means the tool could not be run to its end; a result with a failing status
  // means it ran and reported an error. The first passes on the error or the npm hint, the second
  // answers with missing_text.
  auto out = run_limited(std::move(command), probe_limit());
  if (!out) {
    // spawn's failure reads "start <program>" over the system's reason.
    if (is_npm && out.error().message().starts_with("start "))
      return fail(fmt::format(
          "npm not found ({}). orv looks for its own copy in .node/ first, then on PATH; install "
          "Node.js from {} if neither has it",
          out.error().chain(), kNodeSite));
    return fail(out.error());
  }
  if (!out->status.success()) return fail(std::string(missing_text));
  return {};
}

// Installs into the server's own folder, then works out which package arrived and which program it
// declares. The steps depend on each other: the folder needs its package.json before npm runs, and
// the dependencies must be read before npm changes them.
Result<LaunchCommand> install_npm(const RegistryEntry& entry, const std::string& package,
                                  const std::string& name) {
  project::print_line(fmt::format("📦 Installing npm package: {}", package));
  // May be null when the entry carries no matching package data, so it is tested again before the
  // declared arguments are read.
  const auto* record = npm_package_record(entry, package);
  const std::string package_arg = npm_spec(package, record);
  const fs::path folder = servers_root() / name;
  if (auto st = create_folder(folder); !st) return fail(st.error());
  // Without a package.json here npm would look for one in the parent folders and could install
  // into one of those.
  if (auto st = ensure_own_manifest(folder); !st) return fail(st.error());
  // The state before the installation, which installed_package gets along with the folder as it is
  // afterwards.
  const auto before = manifest_dependencies(folder);
  auto command = npm_command();
  command.argv.push_back("install");
  command.argv.push_back(package_arg);
  command.cwd = folder;
  auto out = run_limited(std::move(command), install_limit());
  if (!out) return fail(out.error());
  // npm ran but failed. Its standard error may hold any bytes, so it is turned into valid UTF-8
  // before it enters the message.
  if (!out->status.success())
    return fail(fmt::format("npm install failed: {}", util::to_valid_utf8(out->err)));
  auto package_name = installed_package(folder, package_arg, before);
  if (!package_name) return fail(package_name.error());
  auto launch = installed_program(folder, *package_name);
  if (!launch) return fail(launch.error());
  // The arguments from the package data follow those that installed_program chose, so the program
  // and its own leading arguments keep their places.
  if (record) {
    auto declared = server_discovery::package_argument_args(*record);
    launch->args.insert(launch->args.end(), declared.begin(), declared.end());
  }
  return launch;
}

// Installs with pip, then picks the start command. If `which` finds a program with the package's
// name, that name is the command. Otherwise the package is run as a module with dashes turned into
// underscores: "mcp-server-foo" gives `python3 -m mcp_server_foo`.
Result<LaunchCommand> install_pypi(const std::string& package) {
  project::print_line(fmt::format("🐍 Installing PyPI package: {}", package));
  auto out = run_limited(command_of({"pip", "install", package}), install_limit());
  if (!out) return fail(out.error());
  if (!out->status.success())
    return fail(fmt::format("pip install failed: {}", util::to_valid_utf8(out->err)));
  auto which = run_limited(command_of({"which", package}), probe_limit());
  // A `which` that cannot be run counts as "not found" and leads to the module form; it does not
  // end the installation.
  if (which && which->status.success()) return LaunchCommand{package, {}};
  std::string module = package;
  for (char& c : module)
    if (c == '-') c = '_';
  return LaunchCommand{"python3", {"-m", module}};
}

// Streams the body into a new file beside the target, then renames it over
// the target and makes it executable by its owner only. Nothing is left
// behind on failure.
Status download_to(const std::string& url, const fs::path& target) {
  // The temporary file lies in the target's folder, so the rename stays within one file system and
  // swaps the file in one step. For "tool" and process 4711 it is ".tool.download-4711".
  const fs::path temp =
      target.parent_path() / fmt::format(".{}.download-{}", target.filename().string(), ::getpid());
  // O_EXCL refuses a name that already exists instead of writing into that file, and mode 0600
  // keeps the unfinished download private. O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return system_error("create", temp, std::error_code(errno, std::generic_category()));
  // Handed to http_get_to as the receiver of the body, so the download never has to be held in
  // memory here. It borrows `temp`, which outlives the call.
  auto write_chunk = [fd, &temp](std::string_view chunk) -> Status {
    while (!chunk.empty()) {
      // write may take less than it was given: of 10 bytes with n = 4, the last 6 go into the next
      // round. An interrupted call is repeated with the same bytes.
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_error("write", temp, std::error_code(errno, std::generic_category()));
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  };
  server_discovery::FetchOptions options;
  options.max_body_bytes = kMaxDownloadBytes;
  options.accept = "";
  // From here `got` carries the first error. Later steps run only while it is good, or leave an
  // earlier error in place.
  Status got = server_discovery::http_get_to(url, write_chunk, options);
  // Flushed before the rename, so that the final name does not come to stand for data that has not
  // reached the disk.
  if (got && ::fsync(fd) != 0)
    got = system_error("flush", temp, std::error_code(errno, std::generic_category()));
  // close stands first in the condition so that the descriptor is released after a failed download
  // too; its own error counts only when nothing failed before.
  if (::close(fd) != 0 && got)
    got = system_error("close", temp, std::error_code(errno, std::generic_category()));
  std::error_code ec;
  if (got) {
    fs::rename(temp, target, ec);
    if (ec) got = system_error("rename to", target, ec);
  }
  if (got) {
    // Replaces the mode with 0700. Until this point the file has the 0600 it was created with and
    // cannot be run.
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) got = system_error("set the mode of", target, ec);
  }
  // The outcome of the removal is not looked at, so the caller gets the error that stopped the
  // download.
  if (!got) fs::remove(temp, ec);
  return got;
}

// Relies on install_server having checked the folder name, the binary name and the address. The
// downloaded file itself becomes the command, without arguments.
Result<LaunchCommand> install_download(const InstallMethod::Binary& binary,
                                       const std::string& name) {
  const fs::path folder = servers_root() / name;
  if (auto st = create_folder(folder); !st) return fail(st.error());
  project::print_line(fmt::format("📥 Downloading binary from: {}", binary.location));
  // Joining an absolute path would drop `folder` altogether, which is why check_binary_name has to
  // run first.
  const fs::path target = folder / binary.name;
  if (auto st = download_to(binary.location, target); !st) return fail(st.error());
  return LaunchCommand{util::path_text(target), {}};
}

// Prefers the repository over the npm package name. The result is stored as the row's
// external_registry and, in install_server, as "installed_from" as well.
std::optional<std::string> source_link(const RegistryEntry& entry) {
  if (entry.repository) return entry.repository;
  return entry.npm_package;
}

// Only records the endpoint: there is no program to install, so neither validate_launch nor
// start_and_discover runs. Missing environment variables do not stop it; they are listed once the
// row is stored.
Result<std::string> install_remote(const std::shared_ptr<db::Database>& database,
                                   const RegistryEntry& entry, const InstallMethod::Remote& remote,
                                   const std::string& name) {
  // Comes first, so a refused address never reaches the database.
  if (auto st = server_discovery::check_fetch_url(remote.url); !st) return fail(st.error());
  json metadata = {{"remote_url", remote.url},
                   {"remote_transport", remote.transport},
                   {"auto_installed", true},
                   {"installed_at", installed_at()},
                   {"discovery_method", "auto_install"},
                   {"source_registry", "official"},
                   {"environment_variables",
                    server_discovery::environment_list_json(entry.environment_variables)}};
  // The connection type knows two values: exactly "sse" stays "sse" and any other transport is
  // recorded as "http". The metadata keeps the transport as the entry gave it.
  db::ServerRegistration row{
      .name = name,
      .connection_type = db::MCPConnectionType::HTTP{remote.url, std::nullopt,
                                                     remote.transport == "sse" ? "sse" : "http"},
      .description = entry.description,
      .install_method = "remote",
      .tags = entry.tags,
      .external_registry = remote.url,
      .metadata = std::move(metadata),
  };
  if (auto id = database->upsert_server_with_metadata(row); !id) return fail(id.error());

  // Looked up in a pass of its own so that the heading is printed only when a required variable
  // follows it. A variable without the flag counts as optional.
  bool any_required = false;
  if (entry.environment_variables)
    for (const auto& v : *entry.environment_variables)
      any_required |= v.is_required.value_or(false);
  if (any_required) {
    project::print_line("");
    project::print_line("⚠️  This server requires environment variables:");
    // The dereference holds because any_required can only become true when the list is present.
    for (const auto& v : *entry.environment_variables) {
      if (!v.is_required.value_or(false)) continue;
      project::print_line(fmt::format("   {} — {}{}", v.name, v.description.value_or(""),
                                      v.is_secret.value_or(false) ? " (secret)" : ""));
    }
    project::print_line("");
    project::print_line(
        fmt::format("💡 Set these in your environment or use: orv-core credentials {} add "
                    "--cred-type <type> <value>",
                    name));
  }
  project::print_line(fmt::format("✅ Connected remote server: {}", name));
  project::print_line(fmt::format("🔗 URL: {}", remote.url));
  project::print_line(fmt::format("📡 Transport: {}", remote.transport));
  return name;
}

// Gets a start command, stores the row and then starts the server. Success is printed only after
// the start went through.
Result<std::string> install_manual(const std::shared_ptr<db::Database>& database,
                                   const RegistryEntry& entry, const InstallMethod::Manual& manual,
                                   const std::string& name) {
  // Package data wins over the written instructions, and only its first package is used; the
  // instructions are read when the list is absent or empty.
  auto launch = (entry.packages && !entry.packages->empty())
                    ? install_from_package_data(entry.packages->front())
                    : install_from_instructions(manual.instructions, servers_root() / name);
  if (!launch) return fail(launch.error());
  // capabilities_discovered is false because the row is written before the server has been
  // started.
  json metadata = {{"manual_instructions", manual.instructions},
                   {"packages", server_discovery::package_list_json(entry.packages)},
                   {"executable_command", launch->command},
                   {"executable_args", launch->args},
                   {"auto_installed", true},
                   {"installed_at", installed_at()},
                   {"discovery_method", "auto_install"},
                   {"capabilities_discovered", false},
                   {"source_registry", "external"}};
  db::ServerRegistration row{
      .name = name,
      .connection_type = db::MCPConnectionType::STDIO{launch->command, launch->args},
      .description = entry.description,
      .install_method = "manual",
      .tags = entry.tags,
      .external_registry = source_link(entry),
      .metadata = std::move(metadata),
  };
  // The row has to exist first, since start_and_discover takes its id.
  auto id = database->upsert_server_with_metadata(row);
  if (!id) return fail(id.error());
  if (auto st = start_and_discover(database, name, *launch, *id); !st) return fail(st.error());
  project::print_line(fmt::format("✅ Auto-installed manual server: {}", name));
  project::print_line(fmt::format("🔧 Executable: {}", launch_text(*launch)));
  return name;
}

}  // namespace

// Runs in three stages. All checks for the entry's kind come first; remote and manual entries then
// go to their own functions and return. Git, npm and binary entries each produce a LaunchCommand
// and share the rest: validation, the database row, the trial start and the manifest's intents.
Result<std::string> install_server(const std::shared_ptr<db::Database>& database,
                                   const RegistryEntry& entry,
                                   const std::optional<std::string>& requested_name) {
  const std::string name = requested_name.value_or(entry.name);
  project::print_line(fmt::format("📦 Installing MCP server: {}", name));
  const auto& method = entry.install_method;

  // The checks of names and identifiers come before any folder or process.
  if (const auto* git = method.get_if<InstallMethod::Git>()) {
    if (auto st = check_folder_name(name); !st) return fail(st.error());
    // Checked here already because the MCP-servers folder is created before install_from_git is
    // called.
    if (auto st = check_git_address(git->url); !st) return fail(st.error());
  }
  if (const auto* npm = method.get_if<InstallMethod::Npm>()) {
    if (auto st = check_folder_name(name); !st) return fail(st.error());
    // The name and the version come from the registry entry and end up on npm's command line,
    // where a leading dash would be read as an option.
    if (auto st = check_not_option(npm->package, "package name"); !st) return fail(st.error());
    if (const auto* record = npm_package_record(entry, npm->package); record && record->version)
      if (auto st = check_not_option(*record->version, "version"); !st) return fail(st.error());
    // Comes after the text checks because it starts a process.
    if (auto st = check_tool(npm_command(), npm_missing_text(), true); !st) return fail(st.error());
  }
  if (const auto* binary = method.get_if<InstallMethod::Binary>()) {
    // pip chooses where a PyPI package goes, so only the package name and pip itself are checked.
    // A download is written under MCP-servers and needs its folder name, file name and address
    // checked.
    if (is_pypi(*binary)) {
      if (auto st = check_not_option(binary->location.substr(5), "package name"); !st)
        return fail(st.error());
      if (auto st = check_tool(command_of({"pip"}), pip_missing_text()); !st)
        return fail(st.error());
    } else {
      if (auto st = check_folder_name(name); !st) return fail(st.error());
      if (auto st = check_binary_name(binary->name); !st) return fail(st.error());
      if (auto st = server_discovery::check_fetch_url(binary->location); !st)
        return fail(st.error());
      if (auto st = create_folder(servers_root()); !st) return fail(st.error());
    }
  }
  if (const auto* remote = method.get_if<InstallMethod::Remote>())
    return install_remote(database, entry, *remote, name);
  if (const auto* manual = method.get_if<InstallMethod::Manual>())
    return install_manual(database, entry, *manual, name);

  // Starts as an error, so a method that matches none of the branches below ends at the test of
  // `launch` instead of going on with an empty command.
  Result<LaunchCommand> launch = fail("no installation method");
  // The starting value is the one kept for binary entries, PyPI packages and downloads alike; git
  // and npm overwrite it.
  std::string method_word = "binary";
  std::optional<std::string> reminder;
  std::vector<server_discovery::IntentMapping> intents;
  std::string intents_source;
  if (const auto* git = method.get_if<InstallMethod::Git>()) {
    if (auto st = create_folder(servers_root()); !st) return fail(st.error());
    auto cloned = install_from_git(*database, git->url, name, git->branch, servers_root());
    if (!cloned) return fail(cloned.error());
    launch = LaunchCommand{cloned->command, cloned->args};
    reminder = cloned->reminder_message;
    // The intents are only carried along here. They are recorded at the end, when the tools of the
    // started server are known.
    intents = std::move(cloned->intents);
    intents_source = std::move(cloned->intents_source);
    method_word = "git";
  } else if (const auto* npm = method.get_if<InstallMethod::Npm>()) {
    launch = install_npm(entry, npm->package, name);
    method_word = "npm";
  } else if (const auto* binary = method.get_if<InstallMethod::Binary>()) {
    launch = is_pypi(*binary) ? install_pypi(binary->location.substr(5))
                              : install_download(*binary, name);
  }
  if (!launch) return fail(launch.error());

  // Stands before the row is written, so a command that fails validation is not registered as a
  // server.
  if (auto st = validate_launch(*launch, name); !st) return fail(st.error());

  const auto link = source_link(entry);
  // A missing link is written as an explicit JSON null, so the key is always present.
  json metadata = {{"installed_from", link ? json(*link) : json(nullptr)},
                   {"install_method", method_word},
                   {"installed_at", installed_at()},
                   {"discovery_method", "auto_install"},
                   {"capabilities_discovered", false},
                   {"auto_installed", true},
                   {"source_registry", "external"},
                   {"packages", server_discovery::package_list_json(entry.packages)},
                   {"environment_variables",
                    server_discovery::environment_list_json(entry.environment_variables)}};
  db::ServerRegistration row{
      .name = name,
      .connection_type = db::MCPConnectionType::STDIO{launch->command, launch->args},
      .description = entry.description,
      .install_method = method_word,
      .tags = entry.tags,
      .external_registry = link,
      .metadata = std::move(metadata),
  };
  // Precedes both the reminder, which is saved under the server's name, and the trial start, which
  // needs the id.
  auto id = database->upsert_server_with_metadata(row);
  if (!id) return fail(id.error());
  // A reminder that cannot be saved only prints a warning; the server can work without it, so the
  // installation goes on.
  if (reminder) {
    if (auto st = database->set_reminder_message(name, *reminder); st)
      project::print_line("💾 Saved reminder message to database");
    else
      project::print_line(
          fmt::format("⚠️  Warning: Failed to save reminder message: {}", st.error().chain()));
  }

  if (env::is_set("DEBUG")) project::print_error_text("🔍 Discovering capabilities...\n");
  if (auto st = start_and_discover(database, name, *launch, *id); !st) return fail(st.error());
  // A manifest's intents only for tools the started server listed.
  if (!intents.empty()) {
    // Read after start_and_discover because the trial start is what stores the tool names. An
    // intent for a tool the server did not list can then be left out.
    auto listed = db::server_tool_names(*database, name);
    if (!listed) return fail(listed.error());
    server_discovery::record_manifest_intents(*database, name, intents, *listed, intents_source);
  }
  project::print_line(fmt::format("✅ Successfully installed and connected: {}", name));
  return name;
}

}  // namespace orv::server_install
