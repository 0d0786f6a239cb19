// What a coding assistant waits for on each prompt: `orv-hook sock prompt`
// spawned with the event on standard input until its answer, against a warm
// daemon on a memory.db of 10k chunks (other sizes as arguments), beside
// the baselines measured in the same run, prompt by prompt:
//   - a trivial C client, built here, spawned the same way, that sends the
//     same request line to a bare Unix-socket echo server and prints the
//     reply (what spawning and the socket alone cost);
//   - the plain search of the same query in this process on a read-only
//     connection to the same file (the work a prompt cannot avoid).
// The hook's p50/p95/p99 are reported as a ratio to client plus search.
// Keyword-only: the daemon and the baseline search both run without the
// runtime.
//
// Not a test; run by hand on an optimised build (`make bench`):
//   build/release/orv-core/bench_hook_prompt path/to/orv-core path/to/orv-hook [chunks...]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/search_command.h"
#include "daemon_socket.h"
#include "db/database.h"
#include "word_corpus.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::chunk_sizes;
using orv::bench::quantile;
using orv::bench::us_since;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_hook_prompt: %s\n", what.c_str());
  std::exit(1);
}

// The baseline client: the request line from standard input to the socket
// named by its argument, the reply line to standard output.
constexpr const char* kClient = R"(#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
int main(int argc, char** argv) {
  char in[65536], out[65536];
  ssize_t n = 0, r;
  while ((r = read(0, in + n, sizeof in - n)) > 0) n += r;
  in[n++] = '\n';
  struct sockaddr_un a = {0};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, argv[1], sizeof a.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) return 1;
  write(fd, in, n);
  while ((r = read(fd, out, sizeof out)) > 0) write(1, out, r);
  return 0;
}
)";

// Runs `argv` in `cwd` with `input` on standard input; the time to its
// exit, and its standard output.
double spawn_timed(const std::vector<std::string>& argv, const fs::path& cwd,
                   const std::string& input, std::string& out) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("spawn " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  (void)!::write(in_pipe[1], input.data(), input.size());
  ::close(in_pipe[1]);
  out.clear();
  char buf[65536];
  ssize_t n;
  while ((n = ::read(out_pipe[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(out_pipe[0]);
  ::waitpid(pid, nullptr, 0);
  return us_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s path/to/orv-core path/to/orv-hook [chunks...]\n", argv[0]);
    return 2;
  }
  const fs::path core = fs::absolute(argv[1]);
  const fs::path hook = fs::absolute(argv[2]);
  const std::vector<std::size_t> sizes = chunk_sizes(argc, argv, 3, {10000});
  ::unsetenv("ORT_DYLIB_PATH");
  ::unsetenv("DEBUG");
  // Its destructor also ends the workers the daemons start in the projects.
  const orv::testing::TempDir scratch_dir;
  const fs::path& scratch = scratch_dir.path();
  std::ofstream(scratch / "client.c") << kClient;
  if (std::system(("cc -O2 -o " + (scratch / "client").string() + " " + (scratch / "client.c").string()).c_str()) != 0)
    die("cannot build the baseline client");
  const auto words = orv::bench::vocabulary();
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> pick(0, 400);
  std::vector<std::string> queries;
  for (int q = 0; q < 24; ++q) queries.push_back(words[pick(rng)] + " " + words[pick(rng)]);

  int code = 0;
  std::printf("%-8s %-22s %9s %9s %9s   (microseconds; last row a ratio)\n", "chunks", "what", "p50",
              "p95", "p99");
  for (const std::size_t chunks : sizes) {
    const fs::path project = scratch / ("p" + std::to_string(chunks));
    fs::create_directories(project);
    orv::bench::fill_notes(project / "memory.db", chunks, words);
    const pid_t daemon = orv::bench::fork_daemon(core, project, scratch / "daemon.err");
    const fs::path socket = project / ".orv" / "daemon.sock";
    if (!orv::bench::wait_alive(socket, daemon)) {
      ::kill(daemon, SIGKILL);
      die("the daemon did not come up; see " + (scratch / "daemon.err").string());
    }
    auto reader = orv::db::Database::new_memory_readonly((project / "memory.db").string());
    if (!reader) die("read-only open: " + reader.error().chain());
    orv::bench::EchoServer echo(project / "echo.sock", 1, 64);

    std::vector<double> hook_us, client_us, search_us;
    long failures = 0;
    std::string out;
    for (int round = -1; round < 6; ++round) {
      for (const auto& q : queries) {
        const std::string event =
            nlohmann::json{{"prompt", "what did we decide about " + q + " (" + std::to_string(round) + ")"},
                           {"session_id", "bench"}}
                .dump();
        const double h = spawn_timed({hook.string(), "sock", "prompt"}, project, event, out);
        if (out.find("hookSpecificOutput") == std::string::npos || out.find("DEGRADED") != std::string::npos)
          ++failures;
        const std::string line =
            nlohmann::json{{"cmd", "prompt"}, {"payload", {{"hook_json", event}}}}.dump();
        const double c = spawn_timed({(scratch / "client").string(), (project / "echo.sock").string()},
                                     project, line, out);
        if (out.empty()) ++failures;
        orv::daemon::RecallJob job;
        job.query = q;
        job.top_k = 10;
        job.fast = true;
        job.db = *reader;
        const auto t0 = Clock::now();
        if (!orv::daemon::recall_task(job)) ++failures;
        const double s = us_since(t0);
        if (round >= 0) {
          hook_us.push_back(h);
          client_us.push_back(c);
          search_us.push_back(s);
        }
      }
    }
    if (failures) {
      std::fprintf(stderr, "%ld failed or degraded rounds at %zu chunks\n", failures, chunks);
      code = 1;
    }
    auto row = [&](const char* what, const std::vector<double>& v) {
      std::printf("%-8zu %-22s %9.0f %9.0f %9.0f\n", chunks, what, quantile(v, 0.5), quantile(v, 0.95),
                  quantile(v, 0.99));
    };
    row("orv-hook sock prompt", hook_us);
    row("C client + echo", client_us);
    row("plain search", search_us);
    std::vector<double> base;
    for (std::size_t i = 0; i < client_us.size(); ++i) base.push_back(client_us[i] + search_us[i]);
    std::printf("%-8zu %-22s %9.2f %9.2f %9.2f\n", chunks, "hook / (client+search)",
                quantile(hook_us, 0.5) / quantile(base, 0.5), quantile(hook_us, 0.95) / quantile(base, 0.95),
                quantile(hook_us, 0.99) / quantile(base, 0.99));
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
  }
  return code;
}
