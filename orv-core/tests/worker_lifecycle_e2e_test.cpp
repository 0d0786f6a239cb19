// The `worker` lifecycle commands on the real binary in temporary projects:
// `worker send` mirroring a stand-in's reply and the real worker's, `worker
// start --background` and `worker ensure` starting a detached worker whose
// standard error lands in the system log, and `worker stop` ending that
// worker while leaving alone any other process its pid file may name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/sleep_child.h"
#include "support/daemon_harness.h"
#include "support/live_process.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "support/worker_project.h"
#include "support/worker_standin.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::in_project;
using testing::read_file;
using testing::run_orv;
using testing::StandInWorker;
using testing::TempDir;
using testing::wait_until;

constexpr auto kUp = 60s;  // a sanitised build takes its time to start

testing::RunResult send(const fs::path& root, const std::string& json) {
  return run_orv({"worker", "send", "--json", json}, in_project(root));
}

// Whatever orv-core processes a test left in its project are killed.
struct ProjectProcesses {
  fs::path root;
  ~ProjectProcesses() { testing::kill_project_processes(root); }
};

using Sleeper = testing::SleepChild;

std::string stale_error(pid_t pid) {
  return "Error: worker.pid names pid " + std::to_string(pid) +
         ", which is not running \u2014 stale pid file, nothing to stop\n";
}

TEST(WorkerSend, MirrorsTheReplyOrPrintsTheBareError) {
  TempDir dir;
  fs::create_directories(dir.path() / ".orv");

  // Nobody listening: the error alone, without the "Error: " prefix.
  auto r = send(dir.path(), R"({"cmd":"ping"})");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_NE(r.err.find("worker.sock"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;

  {
    StandInWorker worker(dir.path(), std::string(R"({"code":3,"stderr":"b","stdout":"a"})") + "\n");
    r = send(dir.path(), "  {\"cmd\":\"x\"}\n");
    EXPECT_EQ(r.out, "a");
    EXPECT_EQ(r.err, "b");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(worker.request(), "{\"cmd\":\"x\"}\n");
  }
  fs::remove(dir.path() / ".orv/worker.sock");

  // A worker that takes the request and never answers: the wait ends at
  // the request's own limit (500 ms for a zero brain budget) plus 5 s.
  StandInWorker silent(dir.path(), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  r = send(dir.path(), R"({"cmd":"brain","args":{"query":"q","timeout_ms":0}})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "no answer within 5.5 seconds\n");
}

TEST(WorkerStop, NeverSignalsWhatIsNotThisProjectsWorker) {
  TempDir dir;
  fs::create_directories(dir.path() / ".orv");
  const fs::path pid_file = dir.path() / ".orv/worker.pid";

  auto r = run_orv({"worker", "stop"}, in_project(dir.path()));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: worker.pid not found (worker not running?): No such file or directory\n");

  for (const std::string text : {"12a", "", "99999999999"}) {
    dir.write(".orv/worker.pid", text);
    r = run_orv({"worker", "stop"}, in_project(dir.path()));
    EXPECT_EQ(r.code, 1) << text;
    EXPECT_TRUE(r.err.starts_with("Error: invalid pid in worker.pid: ")) << text << ": " << r.err;
  }

  // A live process that is no worker, its pid written with blanks and a
  // line feed around it: read, then left alone.
  Sleeper sleeper;
  const std::string written = " \t" + std::to_string(sleeper.pid()) + "\n";
  dir.write(".orv/worker.pid", written);
  r = run_orv({"worker", "stop"}, in_project(dir.path()));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, stale_error(sleeper.pid()));
  EXPECT_EQ(r.out, "");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(sleeper.alive());
  EXPECT_EQ(read_file(pid_file), written);
}

// The whole life on the real worker: a detached start that returns at once
// and says nothing, its lines in the system log, a second start that adds
// nothing, `worker send` mirroring the worker's ping, a stop that refuses a
// pid file naming another process while the worker runs, then the stop
// itself, and `worker ensure` bringing a worker back.
TEST(WorkerLife, BackgroundStartSendAndStop) {
  TempDir dir;
  ProjectProcesses cleanup{dir.path()};
  const fs::path pid_file = dir.path() / ".orv/worker.pid";

  const auto start = std::chrono::steady_clock::now();
  auto r = run_orv({"worker", "start", "--background"}, in_project(dir.path()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(wait_until([&] { return testing::worker_pongs(dir.path()); }, kUp))
      << read_file(dir.path() / ".orv/system.log");
  const std::string log = read_file(dir.path() / ".orv/system.log");
  EXPECT_NE(log.find("[qo worker] running at "), std::string::npos) << log;
  EXPECT_NE(log.find("/.orv/worker.sock\n"), std::string::npos) << log;
  const auto pid = testing::pid_in(pid_file);
  ASSERT_TRUE(pid);

  r = run_orv({"worker", "start", "--background"}, in_project(dir.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(testing::orv_processes_in(dir.path()), std::vector<pid_t>{*pid});

  r = send(dir.path(), R"({"cmd":"ping"})");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "pong");
  EXPECT_EQ(r.err, "");
  r = send(dir.path(), R"({"cmd":"PING"})");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  // The lock is held, but the pid is not the worker's.
  {
    Sleeper sleeper;
    dir.write(".orv/worker.pid", std::to_string(sleeper.pid()));
    r = run_orv({"worker", "stop"}, in_project(dir.path()));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, stale_error(sleeper.pid()));
    EXPECT_TRUE(sleeper.alive());
    EXPECT_TRUE(testing::worker_pongs(dir.path()));
  }

  dir.write(".orv/worker.pid", " " + std::to_string(*pid) + "\n");
  r = run_orv({"worker", "stop"}, in_project(dir.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "[worker] stopped pid " + std::to_string(*pid) + " (and its children)\n");
  EXPECT_TRUE(wait_until([&] { return !testing::process_alive(static_cast<std::uint32_t>(*pid)); }, 5s));
  EXPECT_FALSE(fs::exists(pid_file));

  r = run_orv({"worker", "ensure"}, in_project(dir.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(wait_until([&] { return testing::worker_pongs(dir.path()); }, kUp));
  const auto again = testing::pid_in(pid_file);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *pid);
  r = run_orv({"worker", "stop"}, in_project(dir.path()));
  EXPECT_EQ(r.code, 0) << r.err;
}

}  // namespace
}  // namespace orv
