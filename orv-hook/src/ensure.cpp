// `orv-hook ensure`: one look at the daemon's socket, and when nothing
// answers, `orv-core daemon start` from the install folder in the
// background. It never waits for the daemon: the requests that follow a
// session start simply find it, or not yet.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "channel/detached_launch.h"
#include "commands.h"
#include "env_text.h"
#include "launch.h"
#include "pipe_client.h"

namespace orv::hook {
namespace {

namespace fs = std::filesystem;

// Trimming and ASCII lowercasing come before the comparison, so " TRUE " turns the switch on; an
// unset variable, a value that is not UTF-8, "0" or another word leaves it off.
bool skip_switch_on() {
  const auto value = env_text("ORV_HOOK_SKIP_ENSURE");
  if (!value) return false;
  std::string word(trim_white(*value));
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::array<std::string_view, 4> kOn = {"1", "true", "yes", "on"};
  for (std::string_view on : kOn)
    if (word == on) return true;
  return false;
}

}  // namespace

// Only a failed project look-up or state folder comes back as an error. From the connect on,
// failures end as debug lines and the result is success.
Status cmd_ensure() {
  if (skip_switch_on()) {
    debug_line("[orv-hook ensure] skipped (ORV_HOOK_SKIP_ENSURE=1)");
    return {};
  }
  auto root = project_root();
  if (!root) return std::unexpected(root.error());
  const fs::path state = orv_dir(*root);
  if (!make_state_folder(state))
    return std::unexpected("cannot create the state folder " + state.string());

  // Connecting is the whole test: nothing is sent, and the descriptor is ours to close. Whatever
  // the connect error, the start below is tried.
  if (auto alive = pipe_connect(state / "daemon.sock")) {
    ::close(*alive);
    debug_line("[orv-hook ensure] daemon already running (pipe alive)");
    return {};
  }

  auto folder = install_folder();
  if (!folder) {
    debug_line("[orv-hook ensure] spawn failed: " + folder.error());
    return {};
  }
  const fs::path program = *folder / "orv-core";
  std::error_code ec;
  // The link itself is looked at, so a dangling link passes here and launch_refusal too, and is
  // left to the launch.
  if (fs::symlink_status(program, ec).type() == fs::file_type::not_found) {
    debug_line("[orv-hook ensure] orv-core not found at " + program.string());
    return {};
  }
  if (auto refused = launch_refusal(program)) {
    debug_line("[orv-hook ensure] not starting " + program.string() + ": " + *refused);
    return {};
  }

  // Appending keeps earlier output. If daemon.log is a link, the open fails and the launch still
  // goes ahead with -1.
  const int log = ::open((state / "daemon.log").c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  auto started = channel::launch_detached(channel::DetachedLaunch{
      .argv = {program.string(), "daemon", "start"}, .cwd = *root, .err_fd = log});
  if (log >= 0) ::close(log);
  if (started) {
    debug_line("[orv-hook ensure] daemon spawned");
  } else {
    debug_line("[orv-hook ensure] spawn failed: " + os_error_text(started.error()));
  }
  return {};
}

}  // namespace orv::hook
