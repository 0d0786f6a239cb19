/*
 * Finds the install folder through the /proc/self/exe link and checks a program's mode and owner
 * before cmd_ensure or cmd_startup launches it.
 */
#include "launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "hook.h"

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
  // A file with mode 0775 is refused here, even when this user or root owns it.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "it is writable by group or others";
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return "it is owned by another user (uid " + std::to_string(st.st_uid) + ")";
  return std::nullopt;
}

}  // namespace orv::hook
