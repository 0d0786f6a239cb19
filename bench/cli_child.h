// A run of the built orv-core in a project folder, for the benchmarks that
// time whole commands: its outputs thrown away, its exit code kept.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orv::bench {

// Runs `binary args...` in `project` (also its ORV_PROJECT_PATH and HOME);
// the exit code, -1 when it did not exit normally.
inline int run_cli(const std::filesystem::path& binary, const std::filesystem::path& project,
                   const std::vector<std::string>& args) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(project.c_str()) != 0) ::_exit(127);
    ::setenv("ORV_PROJECT_PATH", project.c_str(), 1);
    ::setenv("HOME", project.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv{const_cast<char*>("orv-core")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace orv::bench
