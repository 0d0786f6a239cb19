// What a round trip to the daemon's loopback HTTP API costs: GET /health
// (no token, a fixed body) and GET /api/hooks (the bearer check, one SELECT
// over 20 hook rows, the list built as JSON), against a bare cpp-httplib
// server started in this process that answers the same two paths with the
// very bodies the daemon gave (the hooks path behind the same bearer
// comparison). One client on one kept-alive connection, then 16 clients at
// once, each with its own connection; every client is the process's one
// HTTP client (net::HttpClient). The two servers take turns, a slice of
// requests each per round; p50 and p99 are over all rounds' per-request
// times, and the daemon's are given as ratios to the baseline's.
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_api_http path/to/orv-core [requests]
// The daemon runs in a scratch project under the system's temporary folder
// with ORV_API_PORT=0, removed at exit with the worker the daemon starts.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon_socket.h"
#include "net/http_client.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::quantile;
using orv::bench::us_since;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_api_http: %s\n", what.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The port of the daemon's "HTTP API listening on 127.0.0.1:<port>" line,
// waited for up to a minute; 0 when the daemon ended or never wrote it.
int wait_listening(const fs::path& err_file, pid_t daemon) {
  constexpr std::string_view kLine = "HTTP API listening on 127.0.0.1:";
  for (int i = 0; i < 1200; ++i) {
    const std::string text = read_file(err_file);
    if (const auto at = text.find(kLine); at != std::string::npos) {
      int port = 0;
      for (std::size_t j = at + kLine.size(); j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) &&
                                              port < 65536;
           ++j)
        port = port * 10 + (text[j] - '0');
      return port < 65536 ? port : 0;
    }
    if (::waitpid(daemon, nullptr, WNOHANG) == daemon) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

orv::net::HttpPolicy loopback_policy() {
  orv::net::HttpPolicy policy;
  policy.proxy = orv::net::HttpPolicy::Proxy::None;
  policy.http1_only = true;
  policy.total_timeout = std::chrono::seconds(10);
  return policy;
}

// One client's connection to one server.
struct Client {
  orv::net::HttpClient http;
  orv::net::HttpPolicy policy = loopback_policy();
  int port = 0;
  std::string token;

  orv::net::HttpResponse send(const std::string& method, const std::string& path,
                              const std::string& body = {}) {
    orv::net::HttpRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(port) + path;
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    if (!body.empty()) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body;
    }
    return http.send(request, policy);
  }
};

// The bare baseline: the two paths, each answering its fixed body; the
// hooks path only with the bearer token, as the daemon's does.
class Baseline {
 public:
  Baseline(std::string health, std::string hooks, std::string token)
      : health_(std::move(health)), hooks_(std::move(hooks)), bearer_("Bearer " + std::move(token)) {
    server_.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(health_, "application/json");
    });
    server_.Get("/api/hooks", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != bearer_) {
        res.status = 401;
        res.set_content(R"({"error":"unauthorized","ok":false})", "application/json");
        return;
      }
      res.set_content(hooks_, "application/json");
    });
    // Replies go out at once (no Nagle wait for the delayed ACK), and every
    // kept-alive client has a thread of its own, as the daemon's pool gives.
    server_.set_tcp_nodelay(true);
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) die("the baseline could not bind");
    // The socket listens once bound: connections wait in its backlog
    // until the thread accepts.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Baseline() {
    server_.stop();
    thread_.join();
  }
  Baseline(const Baseline&) = delete;
  Baseline& operator=(const Baseline&) = delete;
  int port() const { return port_; }

 private:
  std::string health_, hooks_, bearer_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct Samples {
  std::vector<double> us;
  long failures = 0;
};

// `clients` threads (one connection each) making `requests` GETs of `path`
// one after another; a reply other than 200 with `expected` counts as a
// failure.
void measure(std::vector<Client>& clients, const std::string& path, const std::string& expected,
             int requests, Samples& into) {
  std::vector<std::vector<double>> times(clients.size());
  std::atomic<long> failures{0};
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < clients.size(); ++c) {
    threads.emplace_back([&, c] {
      auto& mine = times[c];
      mine.reserve(static_cast<std::size_t>(requests));
      for (int i = 0; i < requests; ++i) {
        const auto t0 = Clock::now();
        const auto reply = clients[c].send("GET", path);
        mine.push_back(us_since(t0));
        if (!reply.ok() || reply.status() != 200 || reply.body != expected) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& mine : times) into.us.insert(into.us.end(), mine.begin(), mine.end());
  into.failures += failures.load();
}

std::vector<Client> clients_for(int count, int port, const std::string& token) {
  std::vector<Client> clients(static_cast<std::size_t>(count));
  for (auto& c : clients) {
    c.port = port;
    c.token = token;
  }
  return clients;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s path/to/orv-core [requests]\n", argv[0]);
    return 2;
  }
  const fs::path binary = fs::absolute(argv[1]);
  const int requests = argc > 2 ? std::max(20, std::atoi(argv[2])) : 2000;
  // Its destructor also ends the worker the daemon starts in the project.
  const orv::testing::TempDir scratch_dir;
  const fs::path& scratch = scratch_dir.path();
  const fs::path project = scratch / "project";
  fs::create_directories(project);

  ::setenv("ORV_API_PORT", "0", 1);
  ::unsetenv("DEBUG");
  const fs::path err_file = scratch / "daemon.err";
  const pid_t daemon = orv::bench::fork_daemon(binary, project, err_file);
  const int port = wait_listening(err_file, daemon);
  const auto stop_daemon = [&] {
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
  };
  if (port == 0) {
    std::fprintf(stderr, "the daemon's API did not come up:\n%s", read_file(err_file).c_str());
    ::kill(daemon, SIGKILL);
    ::waitpid(daemon, nullptr, 0);
    return 1;
  }
  std::string token = read_file(project / ".orv" / "console.token");
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();

  // 20 hooks over four events, so the list is a real query and a real body.
  Client setup;
  setup.port = port;
  setup.token = token;
  const char* events[] = {"PreToolUse", "PostToolUse", "SessionStart", "Stop"};
  for (int i = 0; i < 20; ++i) {
    std::ostringstream body;
    body << R"({"name":"bench-hook-)" << i << R"(","event_name":")" << events[i % 4]
         << R"(","hook_type":"command","hook_command":"echo )" << i
         << R"(","matcher_type":"tool","matcher_value":"qc_*","hook_config":{"timeout":5,"blocking":false},"priority":)"
         << (i % 7) << "}";
    const auto reply = setup.send("POST", "/api/hooks", body.str());
    if (!reply.ok() || reply.status() != 200) {
      stop_daemon();
      die("POST /api/hooks: " + std::to_string(reply.status()) + " " + reply.body + reply.message);
    }
  }
  const auto health = setup.send("GET", "/health");
  const auto hooks = setup.send("GET", "/api/hooks");
  if (health.status() != 200 || hooks.status() != 200) {
    stop_daemon();
    die("the first GETs failed: " + health.body + " / " + hooks.body);
  }

  int code = 0;
  {
    Baseline base(health.body, hooks.body, token);
    struct Path {
      const char* name;
      std::string path, body;
    };
    const Path paths[] = {{"/health", "/health", health.body}, {"/api/hooks", "/api/hooks", hooks.body}};

    std::printf("%-12s %-8s %-22s %10s %10s   %8s %8s\n", "path", "clients", "server", "p50 us", "p99 us",
                "p50 x", "p99 x");
    for (const int clients : {1, 16}) {
      auto ours_clients = clients_for(clients, port, token);
      auto base_clients = clients_for(clients, base.port(), token);
      for (const Path& p : paths) {
        Samples ours, bare;
        constexpr int kRounds = 10;
        const int per_round = std::max(1, requests / kRounds / clients);
        // One round each way, the order turning every round so that drift
        // falls on both; the first (round -1) warms up and is dropped.
        for (int round = -1; round < kRounds; ++round) {
          Samples warm_ours, warm_bare;
          Samples& o = round < 0 ? warm_ours : ours;
          Samples& b = round < 0 ? warm_bare : bare;
          if (round % 2 == 0) {
            measure(ours_clients, p.path, p.body, per_round, o);
            measure(base_clients, p.path, p.body, per_round, b);
          } else {
            measure(base_clients, p.path, p.body, per_round, b);
            measure(ours_clients, p.path, p.body, per_round, o);
          }
        }
        if (ours.failures || bare.failures) {
          std::fprintf(stderr, "%s: %ld failed requests to the daemon, %ld to the baseline\n", p.name,
                       ours.failures, bare.failures);
          code = 1;
        }
        const double b50 = quantile(bare.us, 0.5), b99 = quantile(bare.us, 0.99);
        const double o50 = quantile(ours.us, 0.5), o99 = quantile(ours.us, 0.99);
        std::printf("%-12s %-8d %-22s %10.1f %10.1f\n", p.name, clients, "cpp-httplib baseline", b50, b99);
        std::printf("%-12s %-8d %-22s %10.1f %10.1f   %8.2f %8.2f\n", p.name, clients, "orv-core daemon", o50,
                    o99, o50 / b50, o99 / b99);
      }
    }
    std::printf("x: the daemon's time over the baseline's (%d requests per path and client count)\n",
                requests);
  }
  stop_daemon();
  return code;
}
