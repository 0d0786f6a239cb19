// What a request to the warm worker costs, end to end over its Unix socket,
// against what it saves:
//   (a) `ping` to the real worker (connect, one request line, one reply
//       line, close) beside a bare Unix-socket echo server in this process
//       doing the same work (daemon_socket.h), one client and then sixteen
//       at once;
//   (b) a warm `tool` call of the fixture MCP server's echo through the
//       worker (its pool keeps the server running) beside a cold
//       `orv-core call` of the same tool: a fresh process that starts and
//       initialises the server each time (the server is registered without
//       the "daemon_stdio" lifecycle, so the call does not go through the
//       worker).
// Each pair takes turns, a slice of requests each per round, the order
// turning every round; p50 and p99 are over all rounds' per-request times,
// with the worker's figures as ratios to the echo's and the cold call's as
// ratios to the warm one's.
// Not a test; run by hand on an optimised build:
//   build/release/orv-core/bench_worker_calls path/to/orv-core [pings per client] [cold calls]
// The worker runs in a scratch project under the system's temporary folder,
// removed at exit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon_socket.h"
#include "db/database.h"
#include "db/servers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::connect_unix;
using orv::bench::EchoServer;
using orv::bench::quantile;
using orv::bench::us_since;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";
const std::string kPing = "{\"cmd\":\"ping\"}\n";
const std::string kToolCall =
    "{\"cmd\":\"tool\",\"args\":{\"server\":\"fixture\",\"tool\":\"echo\",\"arguments\":{\"text\":\"hi\"}}}\n";

// A program run in the scratch project: its argument vector and the
// environment it gets (this process's, with the project's variables set).
// Built before any fork, so the child only calls chdir, dup2 and execve.
struct Launch {
  std::vector<std::string> args;
  std::vector<std::string> env;
  fs::path cwd;
  std::vector<char*> argv() {
    std::vector<char*> out;
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
  }
  std::vector<char*> envp() {
    std::vector<char*> out;
    for (auto& e : env) out.push_back(e.data());
    out.push_back(nullptr);
    return out;
  }
};

Launch launch_in(const fs::path& binary, const fs::path& project, std::vector<std::string> args) {
  Launch l;
  l.args.push_back(binary.string());
  for (auto& a : args) l.args.push_back(std::move(a));
  l.cwd = project;
  const std::array<std::string, 3> set = {"ORV_PROJECT_PATH=" + project.string(), "HOME=" + project.string(),
                                          "ORV_AUTO_UPDATE=off"};
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(set.begin(), set.end(), [&](const std::string& s) {
      return entry.substr(0, entry.find('=') + 1) == std::string_view(s).substr(0, s.find('=') + 1);
    });
    if (!replaced && !entry.starts_with("DEBUG=")) l.env.emplace_back(entry);
  }
  for (const auto& s : set) l.env.push_back(s);
  return l;
}

// Starts `l` with standard output to `out_fd` (or nothing) and standard
// error to `err_file`; the child's pid.
pid_t start(Launch& l, int out_fd, const fs::path& err_file) {
  auto argv = l.argv();
  auto envp = l.envp();
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(l.cwd.c_str()) != 0) ::_exit(127);
    ::dup2(null_fd, 0);
    ::dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    ::dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(null_fd);
  if (err_fd >= 0) ::close(err_fd);
  return pid;
}

// One request as the worker's clients make it: connect, the line, the
// reply up to its line feed, close. The reply line, or "" on failure.
std::string exchange(const fs::path& socket, const std::string& line) {
  const int fd = connect_unix(socket);
  if (fd < 0) return {};
  std::string got;
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    char buf[8192];
    ssize_t n;
    while (got.find('\n') == std::string::npos && (n = ::recv(fd, buf, sizeof(buf), 0)) > 0)
      got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

// A cold `orv-core call fixture echo {"text":"hi"}`; whether it exited 0
// with the echo on its standard output.
bool cold_call(Launch& call, const fs::path& err_file) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  const pid_t pid = start(call, out[1], err_file);
  ::close(out[1]);
  std::string got;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof(buf))) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got.find("Echo: hi") != std::string::npos;
}

struct Samples {
  std::vector<double> us;
  double seconds = 0;
  long failures = 0;
};

// `clients` threads, each making `requests` calls of `one` one after
// another; their times are added to `into`.
void measure(const std::function<bool()>& one, int clients, int requests, Samples& into) {
  std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
  std::atomic<long> failures{0};
  std::vector<std::thread> threads;
  const auto t0 = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& mine = times[static_cast<std::size_t>(c)];
      for (int i = 0; i < requests; ++i) {
        const auto start_at = Clock::now();
        if (!one()) ++failures;
        mine.push_back(us_since(start_at));
      }
    });
  }
  for (auto& t : threads) t.join();
  into.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto& v : times) into.us.insert(into.us.end(), v.begin(), v.end());
  into.failures += failures.load();
}

// Runs the two sides for `rounds` rounds of `slices[k]` requests each, the
// order turning every round.
std::array<Samples, 2> side_by_side(const std::array<std::function<bool()>, 2>& sides, int clients,
                                    std::array<int, 2> slices, int rounds) {
  std::array<Samples, 2> got;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const int which = (round + k) % 2;
      measure(sides[which], clients, slices[which], got[which]);
    }
  }
  return got;
}

// The table of a pair: the base first, then the measured side with its
// ratios to the base.
int report(const char* title, const std::array<const char*, 2>& names, const std::array<Samples, 2>& got) {
  int code = 0;
  for (int k = 0; k < 2; ++k) {
    if (got[k].failures) {
      std::fprintf(stderr, "%s: %ld failures\n", names[k], got[k].failures);
      code = 1;
    }
  }
  std::printf("%s\n", title);
  std::printf("  %-24s %8s %12s %12s %10s   %9s %9s\n", "", "requests", "p50 us", "p99 us", "req/s", "p50 ratio",
              "p99 ratio");
  const double base50 = quantile(got[0].us, 0.50), base99 = quantile(got[0].us, 0.99);
  for (int k = 0; k < 2; ++k) {
    const double p50 = quantile(got[k].us, 0.50), p99 = quantile(got[k].us, 0.99);
    std::printf("  %-24s %8zu %12.1f %12.1f %10.0f", names[k], got[k].us.size(), p50, p99,
                static_cast<double>(got[k].us.size()) / got[k].seconds);
    if (k == 1) std::printf("   %9.2f %9.2f", p50 / base50, p99 / base99);
    std::printf("\n");
  }
  return code;
}

bool wait_pong(const fs::path& socket, pid_t pid) {
  for (int i = 0; i < 1200; ++i) {
    if (exchange(socket, kPing).find("\"pong\"") != std::string::npos) return true;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s path/to/orv-core [pings per client] [cold calls]\n", argv[0]);
    return 2;
  }
  const fs::path binary = fs::absolute(argv[1]);
  const int pings = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int colds = argc > 3 ? std::atoi(argv[3]) : 40;
  constexpr int kRounds = 10;
  char scratch_template[] = "/tmp/orv-bench-worker-XXXXXX";
  if (!::mkdtemp(scratch_template)) return 1;
  const fs::path scratch(scratch_template);
  const fs::path project = scratch / "project";
  fs::create_directories(project / ".orv");
  {
    auto db = orv::db::Database::new_((project / "orv-core.db").string());
    if (!db) {
      std::fprintf(stderr, "orv-core.db: %s\n", db.error().chain().c_str());
      return 1;
    }
    // Only the fixture: the call's lookups and the worker's seeding see one server.
    if (auto servers = (*db)->list_servers())
      for (const auto& s : *servers) (void)(*db)->remove_server(s.name);
    auto id = (*db)->upsert_server(
        "fixture", orv::db::MCPConnectionType(orv::db::MCPConnectionType::STDIO{"node", {kFixture}}), std::nullopt);
    if (!id) {
      std::fprintf(stderr, "register the fixture: %s\n", id.error().chain().c_str());
      return 1;
    }
  }

  Launch worker_launch = launch_in(binary, project, {"worker", "start"});
  const pid_t worker = start(worker_launch, -1, scratch / "worker.err");
  const fs::path worker_socket = project / ".orv" / "worker.sock";
  if (!wait_pong(worker_socket, worker)) {
    std::fprintf(stderr, "the worker did not come up; see %s\n", (scratch / "worker.err").c_str());
    ::kill(worker, SIGKILL);
    return 1;
  }
  int code = 0;
  {
    const fs::path echo_socket = scratch / "echo.sock";
    EchoServer echo(echo_socket, 16, 128);
    const std::array<std::function<bool()>, 2> ping_sides = {
        [&] { return exchange(echo_socket, kPing) == kPing; },
        [&] { return exchange(worker_socket, kPing).find("\"stdout\":\"pong\"") != std::string::npos; }};
    for (const auto& side : ping_sides) {
      Samples warm;
      measure(side, 1, 50, warm);
    }
    for (int clients : {1, 16}) {
      const int per_client = clients == 1 ? pings : std::max(1, pings / 4);
      const int slice = std::max(1, per_client / kRounds);
      const auto got = side_by_side(ping_sides, clients, {slice, slice}, kRounds);
      const std::string title = "ping round trip, " + std::to_string(clients) + (clients == 1 ? " client" : " clients");
      code |= report(title.c_str(), {"bare Unix-socket echo", "worker ping"}, got);
    }
  }
  {
    Launch call_launch = launch_in(binary, project, {"call", "fixture", "echo", "{\"text\":\"hi\"}"});
    const fs::path call_err = scratch / "call.err";
    const std::array<std::function<bool()>, 2> tool_sides = {
        [&] { return exchange(worker_socket, kToolCall).find("Echo: hi") != std::string::npos; },
        [&] { return cold_call(call_launch, call_err); }};
    // The first warm call starts the server; the first cold one warms the
    // page cache of the binary and of node.
    for (const auto& side : tool_sides) {
      Samples warm;
      measure(side, 1, 3, warm);
    }
    const int cold_slice = std::max(1, colds / kRounds);
    const auto got = side_by_side(tool_sides, 1, {std::max(1, pings / (2 * kRounds)), cold_slice}, kRounds);
    code |= report("echo tool call, 1 client", {"warm worker tool call", "cold orv-core call"}, got);
  }

  ::kill(worker, SIGTERM);
  int status = 0;
  ::waitpid(worker, &status, 0);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return code;
}
