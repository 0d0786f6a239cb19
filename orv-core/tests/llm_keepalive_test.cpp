// A slow LLM call under the process watchdog: the keep-alive holds the
// watchdog off for a call that lasts well past the watchdog's limit, and a
// process that waits as long without it is ended. Both run in forked
// children with the safety nets armed, side by side.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli/entry.h"
#include "llm/watchdog_keepalive.h"
#include "support/llm_standin.h"

namespace orv {
namespace {

struct Forked {
  pid_t pid = -1;
  int err_fd = -1;
};

struct Ended {
  int code = -1;
  std::string err;
  double seconds = 0;
};

// Forks a child with the watchdog armed at `limit` seconds; its standard
// error goes to a pipe; it exits with what `body` returns.
template <class F>
Forked fork_armed(const char* limit, F body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    setenv("ORV_PROCESS_TIMEOUT_SECS", limit, 1);
    cli::arm_safety_nets("/nonexistent-orv-root", true);
    _exit(body());
  }
  close(fds[1]);
  return {pid, fds[0]};
}

Ended wait_for(Forked f, std::chrono::steady_clock::time_point start) {
  Ended e;
  char buf[512];
  ssize_t n;
  while ((n = read(f.err_fd, buf, sizeof buf)) > 0) e.err.append(buf, static_cast<std::size_t>(n));
  close(f.err_fd);
  int status = 0;
  waitpid(f.pid, &status, 0);
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return e;
}

// The keep-alive renews every 10 s, so the limit must exceed that; the call
// lasts almost twice the limit.
constexpr const char* kLimit = "12";
constexpr int kCallMs = 23000;

TEST(LlmKeepalive, SlowCallPastTheWatchdogLimitDoesNotTripIt) {
  const auto start = std::chrono::steady_clock::now();

  // Forked before the stand-in starts, so its forced exit (which ends the
  // children it knows of) cannot take the stand-in with it.
  Forked idle = fork_armed(kLimit, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kCallMs));
    return 0;
  });

  testing::LlmStandin standin;
  testing::StandinReply slow = testing::chat_text("a slow but healthy answer");
  slow.delay_ms = kCallMs;
  standin.queue(slow);
  const int port = standin.port();

  Forked calling = fork_armed(kLimit, [port] {
    auto res = llm::with_watchdog_keepalive([port] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60);
      return client.Post("/v1/chat/completions", R"({"model":"m","messages":[]})", "application/json");
    });
    if (!res || res->status != 200) return 3;
    return res->body.find("a slow but healthy answer") == std::string::npos ? 4 : 0;
  });

  Ended called = wait_for(calling, start);
  Ended waited = wait_for(idle, start);

  EXPECT_EQ(called.code, 0) << called.err;
  EXPECT_EQ(called.err.find("watchdog"), std::string::npos) << called.err;
  EXPECT_GE(called.seconds, kCallMs / 1000.0 - 0.5);

  EXPECT_EQ(waited.code, 124);
  EXPECT_NE(waited.err.find("[qo] process watchdog: force-exiting — no progress since start, "),
            std::string::npos)
      << waited.err;
}

}  // namespace
}  // namespace orv
