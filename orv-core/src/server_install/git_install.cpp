/*
 * Installs a server by cloning its git repository into a folder under the servers root and finding
 * out how to start it. The name and address are checked first, then an existing folder is removed,
 * the clone is made, and npm install runs if the clone has a package.json. Launch detection comes
 * last and supplies the result. A failing step ends the installation with its error, and git and
 * npm both run under a time limit.
 */
#include "server_install/git_install.h"

#include <fmt/format.h>

#include <system_error>

#include "project/output.h"
#include "server_discovery/http_fetch.h"
#include "server_install/child_run.h"
#include "server_install/detect_command.h"
#include "server_install/launch.h"
#include "server_install/node_programs.h"

namespace orv::server_install {

namespace fs = std::filesystem;

namespace {

// The exact lower-case match agrees with check_git_address, which accepts no other spelling of the
// scheme.
bool is_plain_http(std::string_view address) { return address.starts_with("http://"); }

// The -c settings must stand before the git subcommand. They turn off all transports, then allow
// https again, and plain http only on request.
process::SpawnOptions git_command(std::vector<std::string> args, bool allow_http) {
  std::vector<std::string> argv{"git", "-c", "protocol.allow=never", "-c",
                                "protocol.https.allow=always"};
  if (allow_http) {
    argv.push_back("-c");
    argv.push_back("protocol.http.allow=always");
  }
  for (auto& a : args) argv.push_back(std::move(a));
  auto options = command_of(std::move(argv));
  // Makes git fail when it would ask for a password. A prompt would otherwise hold the run until
  // its time limit.
  options.env.push_back({"GIT_TERMINAL_PROMPT", "0"});
  return options;
}

// git's stderr as text; invalid UTF-8 is left to the output layer.
std::string error_text(const process::Output& out) { return out.err; }

// The name becomes a path that install_from_git deletes, so it must not lead out of the servers
// root. Both slash kinds split it: "a/../b" is refused for its ".." part, while "a/b" and "..a"
// pass.
Status check_name(std::string_view name) {
  if (name.empty()) return fail("Refusing an empty installation name");
  if (name.starts_with('/') || name.starts_with('\\'))
    return fail(fmt::format("Refusing installation name '{}': it is an absolute path", name));
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const auto part = name.substr(start, end - start);
    if (part == "." || part == "..")
      return fail(
          fmt::format("Refusing installation name '{}': it has a '{}' path component", name, part));
    // Past the last part this is size + 1, which ends the loop.
    start = end + 1;
  }
  return {};
}

}  // namespace

Status check_git_address(std::string_view address) {
  if (!address.starts_with("https://") && !address.starts_with("http://"))
    return fail(fmt::format(
        "Refusing repository address '{}': only https addresses (or http to a loopback host) "
        "can be cloned",
        address));
  // The prefix alone would let plain http through to any host. The shared URL check limits it to
  // loopback.
  if (auto st = server_discovery::check_fetch_url(address); !st)
    return fail(fmt::format(
        "Refusing repository address '{}': only https addresses (or http to a loopback host) "
        "can be cloned",
        address));
  return {};
}

// Returns the full commit id of the checked-out HEAD. The address is checked here as well, so a
// direct caller gets the same rule.
Result<std::string> clone_repository(std::string_view address,
                                     const std::optional<std::string>& branch,
                                     const fs::path& target) {
  if (auto st = check_git_address(address); !st) return fail(st.error());
  // With core.symlinks=false git writes links in the repository as small text files, so the
  // checkout creates no links. Submodules are not fetched.
  std::vector<std::string> args{"clone", "--no-recurse-submodules", "-c", "core.symlinks=false"};
  if (branch) {
    args.push_back("--branch");
    args.push_back(*branch);
  }
  // Ends the options, so neither the address nor the target can be read as one.
  args.push_back("--");
  args.push_back(std::string(address));
  args.push_back(target.string());
  auto out = run_limited(git_command(std::move(args), is_plain_http(address)), install_limit());
  if (!out) return fail(out.error());
  if (!out->status.success()) return fail(fmt::format("Git clone failed: {}", error_text(*out)));
  // Reads the local clone only, so it needs no http permission and gets the short probe limit.
  auto head = run_limited(git_command({"-C", target.string(), "rev-parse", "HEAD"}, false),
                          probe_limit());
  if (!head) return fail(head.error());
  std::string commit = head->out;
  while (!commit.empty() && (commit.back() == '\n' || commit.back() == '\r')) commit.pop_back();
  return commit;
}

Result<GitInstallResult> install_from_git(std::string_view address, std::string_view name,
                                          const std::optional<std::string>& branch,
                                          const fs::path& servers_root) {
  // Both checks run before anything is deleted, so a refused request leaves an existing
  // installation as it was.
  if (auto st = check_name(name); !st) return fail(st.error());
  if (auto st = check_git_address(address); !st) return fail(st.error());
  const fs::path target = servers_root / fs::path(std::string(name));
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec) {
    project::print_line(fmt::format("🗑️  Removing existing directory: {}", target.string()));
    // The link itself is examined, not its target: a link or plain file in this place is refused
    // and left alone.
    if (!fs::is_directory(fs::symlink_status(target, ec)))
      return fail(fmt::format("Cannot remove {}: it is not a folder", target.string()));
    // The old folder is gone before the clone starts, so a failed clone does not bring it back.
    fs::remove_all(target, ec);
    if (ec) return fail(fmt::format("Cannot remove {}: {}", target.string(), ec.message()));
  }
  project::print_line("📥 Cloning git repository...");
  auto commit = clone_repository(address, branch, target);
  if (!commit) return fail(commit.error());

  // A package.json that is a link does not count. If it is missing, the npm step is skipped.
  const bool has_package = fs::is_regular_file(fs::symlink_status(target / "package.json", ec));
  project::print_line(fmt::format("   Repository: {}", address));
  project::print_line(fmt::format("   Commit: {}", *commit));
  if (has_package) project::print_line("   Will run: npm install");

  GitInstallResult result;
  if (has_package) {
    project::print_line("📦 Installing npm dependencies...");
    auto npm = npm_command();
    npm.argv.push_back("install");
    npm.cwd = target;
    auto out = run_limited(std::move(npm), install_limit());
    if (!out) return fail(out.error());
    if (!out->status.success()) return fail(fmt::format("npm install failed: {}", out->err));
  }
  // Runs after npm install, so detection sees the folder with its dependencies in place.
  auto launch = detect_server_command(target);
  if (!launch) return fail(launch.error());
  result.command = launch->command;
  result.args = launch->args;
  return result;
}

}  // namespace orv::server_install
