// What one `status` request to the daemon costs, end to end over its Unix
// socket (connect, request line, reply, close), beside two bare Unix-socket
// echo servers in this process that answer each connection's line with the
// line itself:
//   - "echo, 4 threads": four threads accepting on the one listener, each
//     serving its connection itself (daemon_socket.h);
//   - "echo, thread/conn": plain C, one accepting thread that starts a
//     thread for each connection.
// One client, then 16 clients at once. The three servers take turns, a
// slice of requests each per round, the order turning every round; p50 and
// p99 are over all rounds' per-request times, and the daemon's are given as
// ratios to each echo's.
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_daemon_status path/to/orv-core [requests]
// The daemon runs in a scratch project under the system's temporary folder,
// removed at exit.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon_socket.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::connect_unix;
using orv::bench::EchoServer;

// --- The thread-per-connection echo, in plain C -------------------------

struct ThreadEcho {
  int fd;
  std::atomic<int> stop;
  pthread_t acceptor;
};

void* thread_echo_connection(void* arg) {
  const int c = static_cast<int>(reinterpret_cast<std::intptr_t>(arg));
  char buf[8192];
  size_t len = 0;
  for (;;) {
    const ssize_t n = recv(c, buf + len, sizeof(buf) - len, 0);
    if (n <= 0) break;
    len += static_cast<size_t>(n);
    if (memchr(buf, '\n', len) || len == sizeof(buf)) break;
  }
  (void)!send(c, buf, len, MSG_NOSIGNAL);
  close(c);
  return nullptr;
}

void* thread_echo_accept(void* arg) {
  ThreadEcho* e = static_cast<ThreadEcho*>(arg);
  pthread_attr_t detached;
  pthread_attr_init(&detached);
  pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
  for (;;) {
    const int c = accept4(e->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (e->stop) {
      if (c >= 0) close(c);
      break;
    }
    if (c < 0) continue;
    pthread_t t;
    if (pthread_create(&t, &detached, thread_echo_connection,
                       reinterpret_cast<void*>(static_cast<std::intptr_t>(c))) != 0)
      close(c);
  }
  pthread_attr_destroy(&detached);
  return nullptr;
}

int thread_echo_start(ThreadEcho* e, const char* path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path, sizeof(addr.sun_path) - 1);
  e->stop = 0;
  e->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (e->fd < 0 || bind(e->fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(e->fd, 128) != 0)
    return -1;
  return pthread_create(&e->acceptor, nullptr, thread_echo_accept, e);
}

void thread_echo_stop(ThreadEcho* e, const char* path) {
  e->stop = 1;
  const int fd = connect_unix(path);  // wakes the accepting thread
  if (fd >= 0) close(fd);
  pthread_join(e->acceptor, nullptr);
  close(e->fd);
}

// --- Measuring ------------------------------------------------------------

// One request as the clients of the daemon make it; false on any failure.
bool round_trip(const fs::path& socket, std::string_view line) {
  const int fd = connect_unix(socket);
  if (fd < 0) return false;
  bool ok = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  char buf[8192];
  bool got_line = false;
  while (ok) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    if (std::memchr(buf, '\n', static_cast<std::size_t>(n))) got_line = true;
  }
  ::close(fd);
  return ok && got_line;
}

struct Samples {
  std::vector<double> us;
  double seconds = 0;
  long failures = 0;
};

// `clients` threads, each making `requests` round trips one after another;
// their times are added to `into`.
void measure(const fs::path& socket, std::string_view line, int clients, int requests,
             Samples& into) {
  std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
  std::atomic<long> failures{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& mine = times[static_cast<std::size_t>(c)];
      mine.reserve(static_cast<std::size_t>(requests));
      for (int i = 0; i < requests; ++i) {
        const auto t0 = Clock::now();
        if (!round_trip(socket, line)) ++failures;
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  into.seconds += std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& v : times) into.us.insert(into.us.end(), v.begin(), v.end());
  into.failures += failures.load();
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

bool wait_alive(const fs::path& socket, pid_t pid) {
  for (int i = 0; i < 600; ++i) {
    const int fd = connect_unix(socket);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s path/to/orv-core [requests per client]\n", argv[0]);
    return 2;
  }
  const fs::path binary = fs::absolute(argv[1]);
  const int requests = argc > 2 ? std::atoi(argv[2]) : 2000;
  constexpr int kRounds = 10;
  // Its destructor also ends the workers the daemons start in the projects.
  const orv::testing::TempDir scratch_dir;
  const fs::path& scratch = scratch_dir.path();
  const fs::path project = scratch / "project";
  fs::create_directories(project);

  const pid_t daemon = orv::bench::fork_daemon(binary, project, scratch / "daemon.err");
  const fs::path daemon_socket = project / ".orv" / "daemon.sock";
  if (!wait_alive(daemon_socket, daemon)) {
    std::fprintf(stderr, "the daemon did not come up; see %s\n", (scratch / "daemon.err").c_str());
    ::kill(daemon, SIGKILL);
    return 1;
  }
  const std::string status = "{\"cmd\":\"status\"}\n";
  const fs::path echo_socket = scratch / "echo.sock";
  const fs::path thread_echo_socket = scratch / "thread-echo.sock";
  int code = 0;
  {
    EchoServer echo(echo_socket, 4, 128);
    ThreadEcho thread_echo{};
    if (thread_echo_start(&thread_echo, thread_echo_socket.c_str()) != 0) {
      std::perror("thread-per-connection echo");
      ::kill(daemon, SIGKILL);
      return 1;
    }
    const std::array<const char*, 3> names = {"echo, 4 threads", "echo, thread/conn", "daemon"};
    const std::array<fs::path, 3> sockets = {echo_socket, thread_echo_socket, daemon_socket};
    // Warm all three before timing.
    for (const auto& s : sockets) {
      Samples warm;
      measure(s, status, 1, 50, warm);
    }

    std::printf("%-20s %10s %10s %10s   %9s %9s %9s %9s\n", "status round trip", "p50 us", "p99 us",
                "req/s", "p50/echo4", "p99/echo4", "p50/echoT", "p99/echoT");
    for (int clients : {1, 16}) {
      const int per_client = clients == 1 ? requests : std::max(1, requests / 4);
      const int slice = std::max(1, per_client / kRounds);
      std::array<Samples, 3> got;
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 3; ++k) {
          const int which = (round + k) % 3;
          measure(sockets[which], status, clients, slice, got[which]);
        }
      }
      for (int k = 0; k < 3; ++k) {
        if (got[k].failures) {
          std::fprintf(stderr, "%s: %ld failures\n", names[k], got[k].failures);
          code = 1;
        }
      }
      double p50[3], p99[3];
      for (int k = 0; k < 3; ++k) {
        p50[k] = quantile(got[k].us, 0.50);
        p99[k] = quantile(got[k].us, 0.99);
      }
      std::printf("%d %s\n", clients, clients == 1 ? "client" : "clients");
      for (int k = 0; k < 3; ++k) {
        std::printf("  %-18s %10.1f %10.1f %10.0f", names[k], p50[k], p99[k],
                    static_cast<double>(got[k].us.size()) / got[k].seconds);
        if (k == 2)
          std::printf("   %9.2f %9.2f %9.2f %9.2f", p50[2] / p50[0], p99[2] / p99[0],
                      p50[2] / p50[1], p99[2] / p99[1]);
        std::printf("\n");
      }
    }
    thread_echo_stop(&thread_echo, thread_echo_socket.c_str());
  }
  ::kill(daemon, SIGTERM);
  int status_code = 0;
  ::waitpid(daemon, &status_code, 0);
  return code;
}
