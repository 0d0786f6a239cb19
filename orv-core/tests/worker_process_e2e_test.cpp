// The warm worker as the built program runs it: `worker start` in a
// temporary project, its lock, pid and socket files, its start-up lines,
// its protocol, its end on SIGTERM and its restart after a kill.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_harness.h"
#include "support/live_process.h"
#include "support/server_commands.h"
#include "support/servers_db.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A file that is missing or cannot be opened reads as an empty string, so a comparison with an
// expected pid fails instead of throwing.
std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every live descendant of `root`, read from the parent ids in /proc.
std::vector<std::uint32_t> descendants(std::uint32_t root) {
  // The root is seeded so that its direct children match on the first pass; being first, it is
  // easily taken out again at the end.
  std::vector<std::uint32_t> found{root};
  // The listing may show a child before its parent, so passes repeat until one adds nothing. With
  // 10 as root, 20 its child and 30 the child of 20, listed as 30 then 20, the first pass finds
  // 20, the second 30, and the third ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The command name sits in parentheses and may itself hold blanks or a closing parenthesis,
      // so fields are counted from the last one: in "42 (a b) S 7" the text two characters on
      // starts at the state, followed by the parent id 7. A process that ended since the listing
      // gives an empty line and is skipped.
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      std::uint32_t ppid = 0;
      rest >> state >> ppid;
      const auto pid = static_cast<std::uint32_t>(std::stoul(name));
      // A zombie has already ended and only waits to be reaped, so it does not count as live.
      if (state == "Z") continue;
      // The second condition keeps a pid from being added twice, which would also set grew on
      // every pass and never let the loop end.
      if (std::find(found.begin(), found.end(), ppid) != found.end() &&
          std::find(found.begin(), found.end(), pid) == found.end()) {
        found.push_back(pid);
        grew = true;
      }
    }
  }
  found.erase(found.begin());
  return found;
}

// Each test owns its worker through start(), waits with answering(), then talks to it over the
// socket file with request().
class WorkerProcess : public ServersDbTest {
 protected:
  fs::path sock() const { return dir_.path() / ".orv" / "worker.sock"; }
  fs::path pid_file() const { return dir_.path() / ".orv" / "worker.pid"; }

  std::unique_ptr<DaemonProcess> start() {
    return std::make_unique<DaemonProcess>(dir_.path(), std::vector<std::string>{"worker", "start"});
  }
  // Waits for the worker to answer ping.
  bool answering(DaemonProcess& worker) {
    // An early exit also ends the wait, so a worker that dies at start-up does not cost the full
    // 60 s; the check after the wait then turns that case into false. Any non-empty reply counts
    // as an answer.
    return wait_until(
        [&] {
          if (worker.wait_exit(0ms)) return true;
          auto r = exchange_raw(sock(), "{\"cmd\":\"ping\"}\n", 10s);
          return r && !r->empty();
        },
        60s) &&
           !worker.wait_exit(0ms);
  }
  std::optional<std::string> request(std::string_view line) {
    return exchange_raw(sock(), std::string(line) + "\n", 30s);
  }
  // Registers the fixture server as "fixture".
  void add_fixture() { add("fixture", "node", {kFixtureServer}); }
};

TEST_F(WorkerProcess, StartsOnceServesItsProtocolAndRefusesASecondStart) {
  auto worker = start();
  ASSERT_TRUE(worker->started());
  ASSERT_TRUE(answering(*worker)) << worker->stderr_text();
  // The warmup line is awaited before standard error is copied, because the order checks below
  // compare positions within that one copy.
  ASSERT_TRUE(worker->wait_stderr("[qo worker] BrainLoader warmup completed in ", 60s))
      << worker->stderr_text();
  const std::string err = worker->stderr_text();
  const std::string running = "[qo worker] running at " + sock().string() + "\n";
  const auto at = err.find(running);
  ASSERT_NE(at, std::string::npos) << err;
  // Nothing of the worker's own comes before it: not the seeding of a
  // fresh file, not a background task.
  EXPECT_EQ(err.find("[qo worker]"), at) << err;
  const auto seeded = err.find("memory-digest");
  ASSERT_NE(seeded, std::string::npos) << err;
  EXPECT_LT(at, seeded);
  EXPECT_LT(seeded, err.find("[qo worker] BrainLoader warmup completed in "));

  const std::string pid = file_text(pid_file());
  // The comparison is exact: the file holds the digits alone, without a line feed.
  EXPECT_EQ(pid, std::to_string(worker->pid()));

  auto pong = request("{\"cmd\":\"ping\"}");
  ASSERT_TRUE(pong);
  const json reply = json::parse(*pong);
  EXPECT_EQ(reply["stdout"], "pong");
  EXPECT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["build"]["pid"], worker->pid());
  // These replies are compared byte for byte, key order and final line feed included, so the
  // version string here has to change along with the program's.
  EXPECT_EQ(request("{\"cmd\":\"version\"}"),
            "{\"code\":0,\"ok\":true,\"stderr\":\"\",\"stdout\":\"orv-core v0.6.62\"}\n");
  EXPECT_EQ(request("{\"cmd\":\"PING\"}"),
            "{\"code\":1,\"error\":\"unknown command: PING\",\"ok\":false}\n");

  auto second = run_orv({"worker", "start"}, in_project(dir_.path()));
  EXPECT_EQ(second.code, 1);
  EXPECT_TRUE(second.err.starts_with("Error: worker already running (lock held): ")) << second.err;
  // The refused start must leave the first worker's pid file and socket as they were, and that
  // worker still serving.
  EXPECT_EQ(file_text(pid_file()), pid);
  EXPECT_TRUE(fs::exists(sock()));
  EXPECT_TRUE(request("{\"cmd\":\"ping\"}").has_value());
}

TEST_F(WorkerProcess, DatabaseThatCannotOpenLeavesNoPidOrSocket) {
  // The fixture's own database handle is given up before the files under it are removed.
  db_.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(dir_.path() / (std::string("orv-core.db") + suffix));
  // A directory in the place of the database file makes opening it fail.
  fs::create_directories(dir_.path() / "orv-core.db");
  auto result = run_orv({"worker", "start"}, in_project(dir_.path()));
  EXPECT_EQ(result.code, 1);
  EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
  EXPECT_EQ(result.err.find("[qo worker] running at"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_FALSE(fs::exists(sock()));
  // The lock went with it: a start with a usable file now succeeds.
  fs::remove(dir_.path() / "orv-core.db");
  auto worker = start();
  EXPECT_TRUE(answering(*worker)) << worker->stderr_text();
}

TEST_F(WorkerProcess, SigtermCheckpointsExitsWith143AndEndsItsServers) {
  add_fixture();
  auto worker = start();
  ASSERT_TRUE(answering(*worker)) << worker->stderr_text();
  auto called = request(
      R"({"cmd":"tool","args":{"server":"fixture","tool":"echo","arguments":{"text":"hi"}}})");
  ASSERT_TRUE(called);
  EXPECT_EQ(json::parse(*called)["code"], 0) << *called;
  // The children are noted while the worker lives; once it is gone they would have another parent
  // and could no longer be found from its pid.
  const auto children = descendants(static_cast<std::uint32_t>(worker->pid()));
  ASSERT_FALSE(children.empty()) << "the tool call started no server";

  worker->signal(SIGTERM);
  // 143 is 128 plus 15, the number of SIGTERM.
  EXPECT_EQ(worker->wait_exit(20s), 143) << worker->stderr_text();
  EXPECT_NE(worker->stderr_text().find("[qo worker] SIGTERM \u2014 checkpointing WAL before exit\n"),
            std::string::npos)
      << worker->stderr_text();
  for (auto pid : children) EXPECT_TRUE(gone_within(pid, 5s)) << "server child " << pid << " left";
  // The signal leaves the pid file for the next start to overwrite.
  EXPECT_TRUE(fs::exists(pid_file()));
}

TEST_F(WorkerProcess, StartAfterAKillMidRequestSucceeds) {
  add_fixture();
  auto worker = start();
  ASSERT_TRUE(answering(*worker)) << worker->stderr_text();
  // The request blocks until a reply comes or the connection ends, so it runs on a thread of its
  // own while the test kills the worker. Its result does not matter.
  std::thread in_flight([this] {
    (void)request(
        R"({"cmd":"tool","args":{"server":"fixture","tool":"sleep","arguments":{"ms":20000}}})");
  });
  std::vector<std::uint32_t> children;
  wait_until(
      [&] {
        children = descendants(static_cast<std::uint32_t>(worker->pid()));
        return !children.empty();
      },
      20s);
  std::this_thread::sleep_for(300ms);  // the call on its way
  // SIGKILL cannot be caught, so the worker gets no chance to tidy up its files or its children.
  worker->signal(SIGKILL);
  EXPECT_TRUE(worker->wait_exit(10s).has_value());
  in_flight.join();
  for (auto pid : children) ::kill(static_cast<pid_t>(pid), SIGKILL);  // orphans of the kill

  auto next = start();
  ASSERT_TRUE(answering(*next)) << next->stderr_text();
  // The killed worker's pid must have been replaced by the new one's.
  EXPECT_EQ(file_text(pid_file()), std::to_string(next->pid()));
  EXPECT_NE(next->stderr_text().find("[qo worker] running at "), std::string::npos);
}

}  // namespace
}  // namespace orv::testing
