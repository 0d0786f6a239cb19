// The one-second validation run; see validation.h.
#include "server_install/validation.h"

#include <fmt/format.h>
#include <signal.h>

#include <thread>

#include "mcp_client/child_channel.h"
#include "mcp_client/install_child.h"
#include "process/children.h"
#include "process/spawn.h"
#include "project/output.h"

namespace orv::server_install {

namespace {

// A non-zero signal takes precedence over the exit code: a child ended by `kill -9` gives "signal:
// 9", one that ran `exit 1` gives "exit status: 1".
std::string status_text(const process::ExitStatus& status) {
  if (status.signal) return fmt::format("signal: {}", status.signal);
  return fmt::format("exit status: {}", status.code);
}

}  // namespace

Status validate_launch(const LaunchCommand& launch, std::string_view name,
                       std::chrono::milliseconds grace) {
  project::print_line("✅ Validating installation...");
  if (launch.command == "npx") {
    project::print_line("✅ NPM package installed (skipping runtime validation)");
    return {};
  }
  // The size is checked before `args[0]` is read, so a bare "python" is safe to test here and goes
  // on to be run. The name must match exactly: "python3" is run as well.
  if (launch.command == "python" && launch.args.size() >= 2 && launch.args[0] == "-m") {
    project::print_line("✅ PyPI package installed (skipping runtime validation)");
    return {};
  }

  // Started as the trial connection will start it: the same program path,
  // working folder and PATH.
  const auto spec = mcp_client::install_child(launch.command, launch.args);
  process::SpawnOptions options;
  options.argv.push_back(spec.program);
  options.argv.insert(options.argv.end(), spec.args.begin(), spec.args.end());
  options.cwd = spec.cwd;
  if (spec.path) options.env.push_back({"PATH", *spec.path});
  for (auto name : mcp_client::withheld_variables())
    options.env.push_back({std::string(name), std::nullopt});
  options.in = options.out = options.err = process::Stdio::pipe;
  // Makes the child the leader of its own group, with its pid as the group id. The group kill
  // below relies on this to reach the child's group and not the one this process belongs to.
  options.new_process_group = true;
  options.register_child = true;
  auto child = process::spawn(options);
  if (!child) return fail(child.error());

  std::this_thread::sleep_for(grace);
  // Three outcomes follow: an error, an empty value for a child that still runs, or the status of
  // one that has ended.
  auto ended = child->try_wait();
  if (!ended) {
    project::print_line(fmt::format("⚠️  Warning: Could not check process status: {}",
                                    ended.error().message()));
  } else if (*ended) {
    if ((*ended)->success())
      project::print_line(fmt::format("✅ Installation validated for: {}", name));
    else
      project::print_line(
          fmt::format("⚠️  Server exited with status: {}", status_text(**ended)));
    // An ended child has been reaped by try_wait, so its pid may be reused and must not be
    // signalled; hence the return before the kills.
    return {};
  }
  // Still running (or unknown): end it with whatever it started, and reap it.
  const auto pid = static_cast<std::uint32_t>(child->pid());
  // Both kills come before the wait: until the child is reaped its pid cannot pass to another
  // process. The group kill also reaches members of the group whose parent has already gone.
  process::kill_tree_of(pid);
  ::kill(-static_cast<pid_t>(pid), SIGKILL);
  auto reaped = child->wait();
  // When the status check failed, its warning has been printed already and neither line below is
  // added.
  if (ended) {
    if (!reaped)
      project::print_line(fmt::format("⚠️  Warning: Could not kill validation process: {}",
                                      reaped.error().message()));
    project::print_line(fmt::format("✅ Installation validated for: {}", name));
  }
  return {};
}

}  // namespace orv::server_install
