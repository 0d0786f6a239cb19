// What one `status` request to the daemon costs, end to end over its Unix
// socket (connect, request line, reply, close), as a ratio against a bare
// Unix-socket echo server in this process that answers each connection's
// line with the line itself, measured in the same run the same way. One
// client, then 16 clients at once; p50 and p99 of the per-request times.
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_daemon_status path/to/orv-core [requests]
// The daemon runs in a scratch project under the system's temporary folder,
// removed at exit.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon_socket.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::connect_unix;
using orv::bench::EchoServer;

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

struct Stats {
  double p50_us = 0;
  double p99_us = 0;
  double per_sec = 0;
  long failures = 0;
};

// `clients` threads, each making `requests` round trips one after another.
Stats measure(const fs::path& socket, std::string_view line, int clients, int requests) {
  std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
  std::atomic<long> failures{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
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
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  auto at = [&](double q) {
    return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))];
  };
  return {at(0.50), at(0.99), static_cast<double>(all.size()) / seconds, failures.load()};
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
  char scratch_template[] = "/tmp/orv-bench-daemon-XXXXXX";
  if (!::mkdtemp(scratch_template)) return 1;
  const fs::path scratch(scratch_template);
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
  int code = 0;
  {
    EchoServer echo(scratch / "echo.sock", 4, 128);
    // Warm both sides before timing.
    measure(daemon_socket, status, 1, 50);
    measure(scratch / "echo.sock", status, 1, 50);

    std::printf("%-22s %10s %10s %12s   %8s %8s\n", "status round trip", "p50 us", "p99 us",
                "req/s", "p50 x", "p99 x");
    for (int clients : {1, 16}) {
      const int per_client = clients == 1 ? requests : std::max(1, requests / 4);
      const Stats base = measure(scratch / "echo.sock", status, clients, per_client);
      const Stats ours = measure(daemon_socket, status, clients, per_client);
      if (base.failures || ours.failures) {
        std::fprintf(stderr, "failures: echo %ld, daemon %ld\n", base.failures, ours.failures);
        code = 1;
      }
      const std::string label = std::to_string(clients) + (clients == 1 ? " client" : " clients");
      std::printf("%-22s %10.1f %10.1f %12.0f\n", ("echo, " + label).c_str(), base.p50_us,
                  base.p99_us, base.per_sec);
      std::printf("%-22s %10.1f %10.1f %12.0f   %8.2f %8.2f\n", ("daemon, " + label).c_str(),
                  ours.p50_us, ours.p99_us, ours.per_sec, ours.p50_us / base.p50_us,
                  ours.p99_us / base.p99_us);
    }
  }
  ::kill(daemon, SIGTERM);
  int status_code = 0;
  ::waitpid(daemon, &status_code, 0);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return code;
}
