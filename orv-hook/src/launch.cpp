#include "launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "hook.h"

extern char** environ;

namespace orv::hook {

std::expected<std::filesystem::path, std::string> install_folder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return self.parent_path();
}

std::optional<std::string> launch_refusal(const std::filesystem::path& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return std::nullopt;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "it is writable by group or others";
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return "it is owned by another user (uid " + std::to_string(st.st_uid) + ")";
  return std::nullopt;
}

std::expected<pid_t, std::string> launch_detached(const Launch& launch) {
  if (launch.argv.empty()) return std::unexpected(os_error_text(EINVAL));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
    return std::unexpected(os_error_text(rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(os_error_text(rc));
  }
  int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  if (rc == 0 && !launch.inherit_stdin)
    rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  for (auto [fd, target] :
       {std::pair{launch.out_fd, STDOUT_FILENO}, std::pair{launch.err_fd, STDERR_FILENO}}) {
    if (rc != 0) break;
    rc = fd >= 0 ? posix_spawn_file_actions_adddup2(&actions, fd, target)
                 : posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0 && !launch.cwd.empty())
    rc = posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());

  std::vector<char*> argv;
  for (const std::string& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (rc == 0) {
    rc = launch.search_path ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                            : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  return pid;
}

}  // namespace orv::hook
