// A caller that leaves its process state to its children, and what of it a
// process holds: for the tests of detached starts, which must hand their
// child none of it.
//
// `LeakyCaller` holds descriptor 9 on a file of the test and both ends of a
// pipe, all without close-on-exec, and starts programs with SIGUSR1 ignored
// and SIGUSR2 blocked. `held_state` reads a process's descriptors and signal
// masks from /proc. Only the C++ and POSIX libraries, so that every layer's
// tests and orv-hook's may use it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace orv::testing {

// Bit of `sig` in a /proc status mask (SigIgn, SigBlk).
inline std::uint64_t signal_bit(int sig) { return std::uint64_t{1} << (sig - 1); }

struct HeldState {
  // Descriptor number and link target of every open descriptor.
  std::vector<std::pair<int, std::string>> fds;
  std::uint64_t ignored = 0;  // SigIgn
  std::uint64_t blocked = 0;  // SigBlk
  bool holds(const std::string& target) const {
    for (const auto& [fd, t] : fds)
      if (t == target) return true;
    return false;
  }
  std::vector<int> numbers() const {
    std::vector<int> out;
    for (const auto& [fd, t] : fds) out.push_back(fd);
    return out;
  }
};

// What `pid` holds now; nothing when it is gone.
inline std::optional<HeldState> held_state(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  HeldState state;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc / "fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(it->path(), link_ec);
    if (!link_ec) state.fds.emplace_back(std::stoi(it->path().filename().string()), target.string());
  }
  if (ec) return std::nullopt;
  // A process blocks every signal for a moment while it starts a child (the
  // C library's spawn does), so one read may catch that. What counts is the
  // set it keeps blocked: the signals blocked in every read over 200 ms.
  state.blocked = ~std::uint64_t{0};
  for (int read = 0; read < 20; ++read) {
    if (read > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream status(proc / "status");
    if (!status) return std::nullopt;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigIgn:")) state.ignored = std::strtoull(line.c_str() + 7, nullptr, 16);
      if (line.starts_with("SigBlk:")) state.blocked &= std::strtoull(line.c_str() + 7, nullptr, 16);
    }
  }
  std::sort(state.fds.begin(), state.fds.end());
  return state;
}

class LeakyCaller {
 public:
  explicit LeakyCaller(const std::filesystem::path& held_file)
      : held_(::open(held_file.c_str(), O_RDWR | O_CREAT, 0600)) {
    if (::pipe(pipe_) != 0) pipe_[0] = pipe_[1] = -1;
    held_target = held_file.string();
    std::error_code ec;
    pipe_target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(pipe_[0]), ec).string();
  }
  LeakyCaller(const LeakyCaller&) = delete;
  LeakyCaller& operator=(const LeakyCaller&) = delete;
  ~LeakyCaller() {
    for (int fd : {held_, pipe_[0], pipe_[1]})
      if (fd >= 0) ::close(fd);
  }

  // Link targets of descriptor 9 and of the pipe, as /proc shows them.
  std::string held_target;
  std::string pipe_target;

  // Runs `argv` (argv[0] a path) in `cwd` with this process's environment
  // less every ORV_ variable and DEBUG, ORV_MAX_PROCESSES raised, then
  // `env` applied (a nullopt value removes the variable); standard input and
  // output on /dev/null, standard error appended to `err_file`. Waits for it
  // and returns its exit status, -1 when it could not start.
  int run(const std::vector<std::string>& argv,
          const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
          const std::filesystem::path& cwd, const std::filesystem::path& err_file) const {
    std::vector<std::pair<std::string, std::optional<std::string>>> changes = {
        {"ORV_MAX_PROCESSES", "100000"}};
    changes.insert(changes.end(), env.begin(), env.end());
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (name.starts_with("ORV_") || name == "DEBUG") continue;
      bool changed = false;
      for (const auto& [n, v] : changes) changed = changed || n == name;
      if (!changed) env_text.push_back(entry);
    }
    for (const auto& [n, v] : changes) {
      if (!v) continue;
      std::erase_if(env_text, [&](const std::string& e) { return e.starts_with(n + "="); });
      env_text.push_back(n + "=" + *v);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, held_, 9);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    posix_spawnattr_setsigmask(&attr, &blocked);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    // An ignored signal stays ignored across exec: ignore it here for the
    // start only.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGUSR1, &ignore, &before);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    ::sigaction(SIGUSR1, &before, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

 private:
  int held_ = -1;
  int pipe_[2] = {-1, -1};
};

}  // namespace orv::testing
