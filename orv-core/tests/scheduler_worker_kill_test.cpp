// A worker killed with SIGKILL while a scheduled command runs: the command's
// child goes with it, the task's lock file stays behind, and the next
// worker's first tick sweeps that lock and runs the task to its end. The
// real orv-core runs both workers and the `brain` child, whose stored SQL
// payload counts up to a limit kept in the core file (huge for the first
// run, 1 for the second).
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process/proc_stat.h"
#include "support/daemon_harness.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/worker_project.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPayload =
    "SELECT count(*) AS n FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
    "WHERE x < (SELECT n FROM kill_limit)) SELECT x FROM c)";

using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Only the scheduler runs in the worker, every seeded job is off, and no
// planning is asked for: the one task of the test is all there is to run.
EnvList quiet_worker_env() {
  return {{"ORV_WORKER_SCHEDULER_INTERVAL_SECS", "10"},
          {"ORV_WORKER_WARMUP", "0"},
          {"ORV_WORKER_AUTOMATIONS", "0"},
          {"ORV_LOOPS", "0"},
          {"ORV_CONTRADICTION_SCAN_SCHEDULE", "off"},
          {"ORV_HEARTBEAT_ENABLED", "0"},
          {"ORV_JANITOR_ENABLED", "0"},
          {"ORV_SKILL_PROPOSER_ENABLED", "0"},
          {"ORV_SKILL_OPTIMIZER_ENABLED", "0"},
          {"ORV_SKILL_AUTO_PROMOTE", "0"},
          {"ORV_SKILL_CURRICULUM_ENABLED", "0"},
          {"ORV_DIGEST_ENABLED", "0"},
          {"ORV_CHECKIN_ENABLED", "0"},
          {"ORV_SCHEDULER_USE_PLANNING", "0"},
          {"ORV_TZ", "UTC"}};
}

class SchedulerWorkerKill : public ::testing::Test {
 protected:
  void TearDown() override { kill_project_processes(dir_.path()); }

  RunResult orv(const std::vector<std::string>& args) {
    RunOptions o = in_project(dir_.path());
    for (auto& e : quiet_worker_env()) o.env.push_back(std::move(e));
    return run_orv(args, o);
  }
  std::unique_ptr<DaemonProcess> start_worker() {
    return std::make_unique<DaemonProcess>(dir_.path(), std::vector<std::string>{"worker", "start"},
                                           quiet_worker_env());
  }
  std::string sql(std::string_view text) {
    auto db = open_core(dir_.path() / "orv-core.db");
    return one(*db, text);
  }
  void exec_sql(std::string_view text) {
    auto db = open_core(dir_.path() / "orv-core.db");
    exec(*db, text);
  }

  TempDir dir_;
};

// Every live process below `top`, read from the parent ids in /proc.
std::set<pid_t> live_below(pid_t top) { return descendants_with(top, ""); }

bool any_running(const std::set<pid_t>& pids) {
  for (pid_t pid : pids)
    if (process::process_running(static_cast<std::uint32_t>(pid))) return true;
  return false;
}

TEST_F(SchedulerWorkerKill, TheChildDiesWithTheWorkerAndTheNextWorkerRunsTheTask) {
  RunResult added = orv({"schedule", "add", "killme", "every 5m", kPayload});
  ASSERT_EQ(added.code, 0) << added.err;
  ASSERT_EQ(added.out, "Added task killme (id=1)\n");
  exec_sql("CREATE TABLE kill_limit (n INTEGER); INSERT INTO kill_limit VALUES (1000000000000);"
           "UPDATE scheduled_tasks SET next_run_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 seconds') "
           "WHERE id = 1");
  const std::string due_at = sql("SELECT next_run_at FROM scheduled_tasks WHERE id = 1");
  const fs::path lock = dir_.path() / ".orv" / "task-1.lock";

  auto first = start_worker();
  ASSERT_TRUE(first->started());
  std::set<pid_t> children;
  ASSERT_TRUE(wait_until(
      [&] {
        children = descendants_with(first->pid(), "brain");
        return !children.empty() || first->wait_exit(0ms);
      },
      30s))
      << first->stderr_text();
  ASSERT_FALSE(children.empty()) << first->stderr_text();
  // Long enough for the child to be inside its query, and everything below it.
  std::this_thread::sleep_for(300ms);
  for (pid_t below : live_below(first->pid())) children.insert(below);
  ASSERT_TRUE(fs::exists(lock));
  EXPECT_EQ(pid_in(lock), first->pid());

  first->signal(SIGKILL);
  ASSERT_TRUE(first->wait_exit(10s)) << "the worker did not end";
  EXPECT_TRUE(wait_until([&] { return !any_running(children); }, 3s))
      << "a child of the killed worker is still running";
  EXPECT_TRUE(orv_processes_in(dir_.path()).empty());
  // The lock of a killed holder is left behind for the next tick to sweep.
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(sql("SELECT count(*) FROM scheduled_task_runs WHERE task_id = 1 AND status = "
                "'did_the_job'"),
            "0");

  exec_sql("UPDATE kill_limit SET n = 1");
  auto second = start_worker();
  ASSERT_TRUE(second->started());
  EXPECT_TRUE(wait_until(
      [&] {
        return sql("SELECT count(*) FROM scheduled_task_runs WHERE task_id = 1 AND status = "
                   "'did_the_job'") == "1";
      },
      30s))
      << second->stderr_text()
      << sql("SELECT group_concat(status || ': ' || ifnull(reason, ''), '; ') FROM scheduled_task_runs");
  EXPECT_TRUE(wait_until([&] { return !fs::exists(lock); }, 5s));
  EXPECT_EQ(sql("SELECT count(*) FROM work_logs WHERE message LIKE '[scheduler] Ran task \"killme\" %'"),
            "1");
  EXPECT_GT(sql("SELECT next_run_at FROM scheduled_tasks WHERE id = 1"), due_at);
  second->signal(SIGTERM);
  EXPECT_TRUE(second->wait_exit(20s));
}

}  // namespace
}  // namespace orv::testing
