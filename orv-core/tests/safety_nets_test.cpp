// An ordinary command of the built orv-core held open at its question
// (`remove-all` waits for the answer on standard input): the threads it runs
// while it waits, and how an interrupt or a termination ends it.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "process/spawn.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads `fd` until `text` has come (true) or `limit` has passed.
bool read_until(int fd, std::string_view text, std::chrono::milliseconds limit, std::string& got) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

std::string drain(int fd) {
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
  return got;
}

std::string threads_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return line.substr(line.find_first_not_of(" \t", 8));
  return "?";
}

TEST(SafetyNetsE2E, AWaitingCommandRunsTwoThreadsAndEndsOnASignal) {
  struct Case {
    int signal_number;
    int code;
    std::string line;
  } cases[] = {
      {SIGINT, 130, "[qo] SIGINT — killing child processes\n"},
      {SIGTERM, 143, "[qo] SIGTERM — killing child processes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    fs::create_directories(dir.path() / ".orv");
    const RunResult migrated = run_orv({"migrate"}, in_project(dir.path()));
    ASSERT_EQ(migrated.code, 0) << migrated.err;

    process::SpawnOptions o = orv_spawn_options({"remove-all"}, in_project(dir.path()));
    o.in = process::Stdio::pipe;
    auto child = process::spawn(o);
    ASSERT_TRUE(child) << child.error().chain();
    std::string out;
    ASSERT_TRUE(read_until(child->stdout_fd(), "Continue? (y/N)\n", 20000ms, out)) << out;

    // The main thread and the nets' thread; the thread that opened the core
    // file may still be on its way out.
    std::string threads = threads_of(child->pid());
    for (int i = 0; i < 200 && threads != "2"; ++i) {
      std::this_thread::sleep_for(10ms);
      threads = threads_of(child->pid());
    }
    EXPECT_EQ(threads, "2");

    // Standard input stays open: the command is still waiting for its
    // answer when the signal ends it.
    ASSERT_TRUE(child->kill(c.signal_number));
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error().chain();
    const std::string err = drain(child->stderr_fd());
    EXPECT_EQ(status->code, c.code) << err;
    EXPECT_TRUE(err.ends_with(c.line)) << err;
    EXPECT_EQ(drain(child->stdout_fd()), "") << "nothing after the question";
  }
}

}  // namespace
}  // namespace orv::testing
