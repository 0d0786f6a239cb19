// The detached start; see detached_launch.h.
#include "channel/detached_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <tuple>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace orv::channel {
namespace {

// This process's environment with every entry of `overrides` in place of
// the inherited entry of its name.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  // Each name keeps its "=", so an override of "PATH=" does not also remove an inherited
  // "PATHEXT=". An override without "=" removes nothing but is still appended to the result.
  std::vector<std::string> names;
  for (const std::string& entry : overrides)
    if (const auto eq = entry.find('='); eq != std::string::npos) names.push_back(entry.substr(0, eq + 1));
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& name : names) replaced = replaced || entry.starts_with(name);
    if (!replaced) out.emplace_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

// Returns 0 or the first error. The child carries out the file actions in the order they are
// added: the streams must be duplicated before the close action shuts their source descriptors,
// and the folder change precedes the exec, so a relative program path is resolved from `cwd`.
int add_actions(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attr,
                const DetachedLaunch& launch) {
  int rc = 0;
  for (auto [fd, target, mode] : {std::tuple{launch.in_fd, STDIN_FILENO, O_RDONLY},
                                  std::tuple{launch.out_fd, STDOUT_FILENO, O_WRONLY},
                                  std::tuple{launch.err_fd, STDERR_FILENO, O_WRONLY}}) {
    rc = fd >= 0 ? posix_spawn_file_actions_adddup2(&actions, fd, target)
                 : posix_spawn_file_actions_addopen(&actions, target, "/dev/null", mode, 0);
    if (rc != 0) return rc;
  }
  if (!launch.cwd.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
    if (rc != 0) return rc;
  }
  // Nothing of this process but the three streams reaches the child: not a
  // descriptor opened without close-on-exec, nor one a caller inherited.
  rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (rc != 0) return rc;
  // Neither a signal this process ignores or blocks nor one its own caller
  // set that way carries over.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The mask and the default set take effect only through the matching flags set below; the third
  // flag gives the child its own session.
  rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attr,
                                  POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  return rc;
}

}  // namespace

std::expected<pid_t, int> launch_detached(const DetachedLaunch& launch) {
  if (launch.argv.empty()) return std::unexpected(EINVAL);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(rc);
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(rc);
  }
  // A failure here does not return at once: it skips the spawn and lets the shared cleanup below
  // destroy both objects.
  int rc = add_actions(actions, attr, launch);

  std::vector<char*> argv;
  // The spawn interface takes non-const pointers but does not modify the strings. They stay owned
  // by `launch`, which outlives the call.
  for (const std::string& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Declared outside the branch because `envp` points into these strings until the spawn returns.
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  // A whole but empty `env` still counts as the child's own, giving it an environment with no
  // entries rather than this process's.
  const bool own_env = launch.env_is_whole || !launch.env.empty();
  if (own_env) {
    env_text = launch.env_is_whole ? launch.env : child_environment(launch.env);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  char** const child_env = own_env ? envp.data() : environ;

  pid_t pid = -1;
  if (rc == 0) {
    // The lookup uses this process's PATH, not one given in `env`.
    rc = launch.search_path ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), child_env)
                            : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), child_env);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // Spawn functions return the error number directly instead of setting `errno`. A missing working
  // folder is reported here too, as ENOENT.
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace orv::channel
