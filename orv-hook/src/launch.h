// Starting the install's own programs in the background: where the install
// folder is, which program files may be started from it, and one detached
// start that is never waited for.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::hook {

// The folder of the running executable (/proc/self/exe), where orv-core
// and the services script of the install sit beside orv-hook. Never the
// working folder: a project folder is not trusted to supply programs.
std::expected<std::filesystem::path, std::string> install_folder();

// Why `program` must not be started, or nothing when it may: the file it
// names (links followed) is writable by its group or by everyone, or is
// owned by another user than this one or root. A file that cannot be
// looked at is left to the start itself to report.
std::optional<std::string> launch_refusal(const std::filesystem::path& program);

struct Launch {
  // argv[0] is the program: a path, or with `search_path` a name looked up
  // on PATH.
  std::vector<std::string> argv;
  bool search_path = false;
  std::filesystem::path cwd;
  // Standard input from the null device, or this process's own.
  bool inherit_stdin = false;
  // Descriptors for the child's standard output and error; -1 for the null
  // device. The caller keeps ownership.
  int out_fd = -1;
  int err_fd = -1;
};

// Starts the child in a session of its own, so that it outlives this
// process and the assistant's process group, and returns its pid without
// waiting for it; or the text of the system error when it could not start.
std::expected<pid_t, std::string> launch_detached(const Launch& launch);

}  // namespace orv::hook
