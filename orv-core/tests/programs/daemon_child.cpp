// The daemon that the start-up tests start, signal and kill: run_daemon in
// a process of its own. Usage: orv_daemon_child <workspace> <log file>; its
// standard error goes to the log file. Started as "worker …" (the daemon's
// worker launch) it stands for a build without the worker, and writes down
// the descriptors it inherited in `.orv/worker-fds.txt` of its working
// folder. `orv_daemon_child panic <log file>` lets an exception escape a
// thread under the daemon's panic hook.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "daemon/startup.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc > 1 && std::strcmp(argv[1], "worker") == 0) {
    std::ofstream fds(".orv/worker-fds.txt");
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      int fd = std::stoi(entry.path().filename().string());
      std::error_code ec;
      if (fd > 2) fds << fd << " " << fs::read_symlink(entry.path(), ec).string() << "\n";
    }
    std::fputs("worker is not available in this build\n", stderr);
    return 1;
  }
  if (argc < 3) {
    std::fputs("usage: orv_daemon_child <workspace> <log file>\n", stderr);
    return 2;
  }
  int log = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0 || ::dup2(log, 2) < 0) return 2;
  ::close(log);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  if (std::strcmp(argv[1], "panic") == 0) {
    orv::daemon::install_panic_hook();
    std::thread([] { throw std::runtime_error("index out of range"); }).join();
    return 0;
  }
  auto outcome = orv::daemon::run_daemon(std::filesystem::path(argv[1]));
  if (!outcome) {
    std::fprintf(stderr, "Error: %s\n", outcome.error().chain().c_str());
    return 1;
  }
  return 0;
}
