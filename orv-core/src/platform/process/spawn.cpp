// Child process start-up with posix_spawn; see spawn.h.
//
// posix_spawn (glibc's runs the child on a fresh stack with CLONE_VFORK and
// reports exec failures back synchronously) avoids the async-signal-safety
// traps of running our own code between fork and exec in a threaded
// process. It cannot set a parent-death signal, so a child that must die
// with its parent is started by fork_exec below: everything is prepared
// before the fork, the child makes only async-signal-safe calls, and an
// exec failure comes back over a close-on-exec pipe as posix_spawn's does. Every descriptor this module creates is close-on-exec, and the
// child closes every descriptor above 2 before exec, so descriptors that
// other threads open without O_CLOEXEC do not leak into children either.
#include "process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "process/children.h"
#include "process/pipe_signal.h"

extern char** environ;

namespace orv::process {
namespace {

// The kernel's own form of a signal action (handler, flags, restorer, then
// a 64-bit mask), as rt_sigaction takes it on 64-bit Linux; zero is SIG_DFL.
struct KernelSigaction {
  void (*handler)(int) = nullptr;
  unsigned long flags = 0;
  void (*restorer)() = nullptr;
  unsigned long mask = 0;
};

std::string os_error(int err) { return std::strerror(err); }

const std::string& program_of(const SpawnOptions& o) {
  static const std::string none;
  if (o.program) return *o.program;
  return o.argv.empty() ? none : o.argv.front();
}

Error start_error(const SpawnOptions& o, std::string cause) {
  return Error(std::move(cause)).context(fmt::format("start {}", program_of(o)));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose two ends are close-on-exec and above the standard streams,
// so that the dup2 onto 0/1/2 in the child never meets its own source.
bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > 2) continue;
    int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
    ::close(fds[i]);
    fds[i] = moved;
  }
  return true;
}

std::vector<std::string> child_environment(const SpawnOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& change : o.env) {
    const std::string prefix = change.name + "=";
    std::erase_if(env, [&](const std::string& kv) { return kv.starts_with(prefix); });
    if (change.value) env.push_back(prefix + *change.value);
  }
  return env;
}

std::string env_lookup(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& kv : env) {
    if (kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 && kv[name.size()] == '=') {
      return kv.substr(name.size() + 1);
    }
  }
  return {};
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program path to exec, searching PATH as execvp would; an errno value
// on failure.
std::expected<std::string, int> resolve_program(const std::string& name,
                                                const std::vector<std::string>& env) {
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  std::string path = env_lookup(env, "PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  int err = ENOENT;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(start, colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) err = EACCES;
    start = colon + 1;
  }
  return std::unexpected(err);
}

ExitStatus decode_status(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
    s.code = 128 + s.signal;
  }
  return s;
}

// The descriptor bound for closing when close_range is missing.
int open_max() {
  struct rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536)
    return static_cast<int>(lim.rlim_cur);
  return 65536;
}

void close_from(int first, int last_excluded) {
  if (first >= last_excluded) return;
  if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last_excluded - 1), 0) == 0) return;
  for (int fd = first; fd < last_excluded; ++fd) ::close(fd);
}

// What the forked child does before exec. Only async-signal-safe calls:
// the parent may have had other threads holding locks at the fork.
[[noreturn]] void exec_in_child(const char* program, char* const argv[], char* const envp[],
                                const char* cwd, const int theirs[3], const Stdio modes[3],
                                bool new_group, pid_t parent, int report_fd, int fd_bound) {
  auto give_up = [report_fd](int err) {
    (void)!::write(report_fd, &err, sizeof err);
    ::_exit(127);
  };
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) give_up(errno);
  // The parent may have died before the signal was armed.
  if (::getppid() != parent) ::_exit(127);
  if (new_group && ::setpgid(0, 0) != 0) give_up(errno);
  // Every disposition back to the default through the kernel call itself:
  // the C library's sigaction refuses its own two reserved signals, which
  // an ignoring parent would otherwise hand down.
  const KernelSigaction dfl{};
  for (int sig = 1; sig < NSIG; ++sig)
    (void)::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(dfl.mask));
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::pipe) {
      if (::dup2(theirs[i], i) < 0) give_up(errno);
    } else if (modes[i] == Stdio::null) {
      const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (fd < 0) give_up(errno);
      if (fd == i) {
        if (::fcntl(fd, F_SETFD, 0) != 0) give_up(errno);
      } else {
        if (::dup2(fd, i) < 0) give_up(errno);
        ::close(fd);
      }
    }
  }
  if (cwd && ::chdir(cwd) != 0) give_up(errno);
  // Everything above the standard streams goes, but for the report pipe,
  // which is close-on-exec and so goes with a successful exec.
  close_from(3, report_fd);
  close_from(report_fd + 1, fd_bound);
  ::execve(program, argv, envp);
  give_up(errno);
  ::_exit(127);
}

// Starts `program` by fork and exec, the child armed with a parent-death
// signal; the pid, or the errno value of what failed before the exec.
std::expected<pid_t, int> fork_exec(const std::string& program, char* const argv[],
                                    char* const envp[], const SpawnOptions& o,
                                    const int theirs[3], const Stdio modes[3]) {
  int report[2];
  if (!make_pipe(report)) return std::unexpected(errno);
  const char* cwd = o.cwd ? o.cwd->c_str() : nullptr;
  const pid_t parent = ::getpid();
  const int fd_bound = std::max(open_max(), report[1] + 1);
  // No handler of ours may run in the child before its dispositions are
  // reset: signals stay blocked across the fork.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    exec_in_child(program.c_str(), argv, envp, cwd, theirs, modes, o.new_process_group, parent,
                  report[1], fd_bound);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(fork_errno);
  }
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(err);
  }
  return pid;
}

struct SpawnResources {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool have_actions = false;
  bool have_attr = false;
  ~SpawnResources() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    close_pipes();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    registered_ = std::exchange(other.registered_, false);
    reaped_ = std::exchange(other.reaped_, true);
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() { close_pipes(); }

void Child::close_pipes() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void Child::close_stdin() { close_fd(in_); }

void Child::mark_reaped(int raw_status) {
  reaped_ = true;
  status_ = decode_status(raw_status);
  if (registered_) {
    unregister_child_pid(static_cast<std::uint32_t>(pid_));
    registered_ = false;
  }
}

Result<ExitStatus> Child::wait() {
  if (reaped_) return status_;
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &raw, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(Error(os_error(errno)).context(fmt::format("wait for process {}", pid_)));
  }
  mark_reaped(raw);
  return status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (reaped_) return std::optional<ExitStatus>(status_);
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(Error(os_error(errno)).context(fmt::format("wait for process {}", pid_)));
  }
  mark_reaped(raw);
  return std::optional<ExitStatus>(status_);
}

Status Child::kill(int signal) {
  if (reaped_ || pid_ <= 0) return {};
  if (::kill(pid_, signal) != 0 && errno != ESRCH) {
    return fail(Error(os_error(errno)).context(fmt::format("signal process {}", pid_)));
  }
  return {};
}

Result<Output> Child::wait_with_output(std::string_view input) {
  Output result;

  // A child that stops reading makes our write fail with EPIPE.
  PipeSignalGuard pipe_guard;

  if (in_ >= 0 && input.empty()) close_stdin();
  if (in_ >= 0) ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);

  std::size_t written = 0;
  char buf[65536];
  while (in_ >= 0 || out_ >= 0 || err_ >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == in_) {
        ssize_t w = ::write(in_, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 && errno == EPIPE) pipe_guard.raised();
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) close_stdin();
      } else {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) {
          close_fd(fd == out_ ? out_ : err_);
          continue;
        }
        (fd == out_ ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      }
    }
  }

  auto status = wait();
  if (!status) return fail(status.error());
  result.status = *status;
  return result;
}

Result<Child> spawn(const SpawnOptions& o) {
  if (o.argv.empty()) return fail(Error("no program given").context("start"));
  for (const auto& change : o.env) {
    if (change.name.empty() || change.name.find('=') != std::string::npos ||
        change.name.find('\0') != std::string::npos) {
      return fail(start_error(o, fmt::format("invalid environment variable name \"{}\"", change.name)));
    }
  }

  if (o.cwd) {
    struct stat st{};
    int e = 0;
    if (::stat(o.cwd->c_str(), &st) != 0) {
      e = errno;
    } else if (!S_ISDIR(st.st_mode)) {
      e = ENOTDIR;
    }
    if (e) return fail(start_error(o, fmt::format("working folder {}: {}", o.cwd->string(), os_error(e))));
  }

  std::vector<std::string> env = child_environment(o);
  auto program = resolve_program(program_of(o), env);
  if (!program) return fail(start_error(o, os_error(program.error())));

  // Our ends go to the Child; theirs are closed once the child has them.
  Child child;
  int theirs[3] = {-1, -1, -1};
  auto close_theirs = [&] {
    for (int& fd : theirs) close_fd(fd);
  };
  const Stdio modes[3] = {o.in, o.out, o.err};
  int* ours[3] = {&child.in_, &child.out_, &child.err_};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != Stdio::pipe) continue;
    int fds[2];
    if (!make_pipe(fds)) {
      int e = errno;
      close_theirs();
      return fail(start_error(o, os_error(e)));
    }
    // stdin: the child reads fds[0]; stdout/stderr: the child writes fds[1].
    *ours[i] = i == 0 ? fds[1] : fds[0];
    theirs[i] = i == 0 ? fds[0] : fds[1];
  }

  std::vector<char*> argv_ptrs;
  for (const auto& a : o.argv) argv_ptrs.push_back(const_cast<char*>(a.c_str()));
  argv_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (const auto& kv : env) env_ptrs.push_back(const_cast<char*>(kv.c_str()));
  env_ptrs.push_back(nullptr);

  auto finish = [&](pid_t pid) -> Result<Child> {
    child.pid_ = pid;
    if (o.register_child) {
      register_child_pid(static_cast<std::uint32_t>(pid));
      child.registered_ = true;
    }
    return std::move(child);
  };

  if (o.die_with_parent) {
    std::fflush(stdout);
    std::fflush(stderr);
    auto started = fork_exec(*program, argv_ptrs.data(), env_ptrs.data(), o, theirs, modes);
    close_theirs();
    if (!started) return fail(start_error(o, os_error(started.error())));
    return finish(*started);
  }

  SpawnResources res;
  int rc = posix_spawn_file_actions_init(&res.actions);
  res.have_actions = rc == 0;
  if (rc == 0) {
    rc = posix_spawnattr_init(&res.attr);
    res.have_attr = rc == 0;
  }
  for (int i = 0; i < 3 && rc == 0; ++i) {
    if (modes[i] == Stdio::null) {
      rc = posix_spawn_file_actions_addopen(&res.actions, i, "/dev/null", O_RDWR, 0);
    } else if (modes[i] == Stdio::pipe) {
      rc = posix_spawn_file_actions_adddup2(&res.actions, theirs[i], i);
    }
  }
  if (rc == 0 && o.cwd) {
    rc = posix_spawn_file_actions_addchdir_np(&res.actions, o.cwd->c_str());
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&res.actions, 3);
  if (rc == 0) {
    // The child starts with no blocked signals and default handlers, whatever
    // this process arranged for itself (a blocked SIGTERM, an ignored SIGPIPE).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    rc = posix_spawnattr_setsigmask(&res.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&res.attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (rc == 0 && o.new_process_group) {
      flags |= POSIX_SPAWN_SETPGROUP;
      rc = posix_spawnattr_setpgroup(&res.attr, 0);
    }
    if (rc == 0) rc = posix_spawnattr_setflags(&res.attr, flags);
  }
  if (rc != 0) {
    close_theirs();
    return fail(start_error(o, os_error(rc)));
  }

  // Output this process buffered must not appear after the child's.
  std::fflush(stdout);
  std::fflush(stderr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, program->c_str(), &res.actions, &res.attr, argv_ptrs.data(), env_ptrs.data());
  close_theirs();
  if (rc != 0) return fail(start_error(o, os_error(rc)));

  return finish(pid);
}

Result<Output> run(const SpawnOptions& options, std::string_view input) {
  auto child = spawn(options);
  if (!child) return fail(child.error());
  return child->wait_with_output(input);
}

}  // namespace orv::process
