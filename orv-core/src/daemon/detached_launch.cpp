// Starting a program that outlives this process.
#include "daemon/detached_launch.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

#include "system_log/system_log.h"
#include "util/text.h"

extern char** environ;

namespace orv::daemon {
namespace {

std::string os_error(int err) { return std::system_category().message(err); }

}  // namespace

Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& root, std::optional<std::string> extra_env) {
  auto log = system_log::open_system_log(root);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0)
    rc = log ? posix_spawn_file_actions_adddup2(&actions, ::fileno(log->get()), 2)
             : posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
  // Nothing of this process but the three streams reaches the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0)
    rc = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::vector<std::string> argv_text;
  argv_text.push_back(program.native());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  const std::string extra_name =
      extra_env ? extra_env->substr(0, extra_env->find('=') + 1) : std::string();
  for (char** e = environ; e && *e; ++e)
    if (extra_name.empty() || !std::string_view(*e).starts_with(extra_name))
      env_text.emplace_back(*e);
  if (extra_env) env_text.push_back(*extra_env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return fail(Error(os_error(rc)).context(fmt::format("start {}", util::path_text(program))));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace orv::daemon
