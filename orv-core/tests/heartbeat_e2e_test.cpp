// The heartbeat on the real worker against the chat gateway stand-in: a
// worker killed with SIGKILL while its heartbeat waits on the gateway
// leaves both state files whole and a lock naming a dead process, which the
// next heartbeat takes over at once and runs to its end.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scheduler/heartbeat_state.h"
#include "scheduler/kinds.h"
#include "support/chat_gateway_standin.h"
#include "support/daemon_harness.h"
#include "support/orv_binary.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/worker_project.h"
#include "user_time/user_time.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

constexpr const char* kPath = "/chat/heartbeat";

class HeartbeatWorker : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so no worker outlives its test.
  void TearDown() override { kill_project_processes(dir_.path()); }

  // Only the scheduler runs, and the heartbeat is its one due task.
  EnvList worker_env() const {
    // Used for the child worker, for the commands and later for this process itself, so all three
    // see the same settings. The active hours are "all day" so that the result does not hang on
    // when the test runs.
    return {{"ORV_WORKER_SCHEDULER_INTERVAL_SECS", "10"},
            {"ORV_WORKER_WARMUP", "0"},
            {"ORV_WORKER_AUTOMATIONS", "0"},
            {"ORV_LOOPS", "0"},
            {"ORV_CONTRADICTION_SCAN_SCHEDULE", "off"},
            {"ORV_HEARTBEAT_ENABLED", "1"},
            {"ORV_HEARTBEAT_ACTIVE_HOURS", "all day"},
            {"ORV_GATEWAY_URL", gateway_.base_url()},
            {"ORV_JANITOR_ENABLED", "0"},
            {"ORV_SKILL_PROPOSER_ENABLED", "0"},
            {"ORV_SKILL_OPTIMIZER_ENABLED", "0"},
            {"ORV_SKILL_AUTO_PROMOTE", "0"},
            {"ORV_SKILL_CURRICULUM_ENABLED", "0"},
            {"ORV_DIGEST_ENABLED", "0"},
            {"ORV_CHECKIN_ENABLED", "0"},
            {"ORV_SCHEDULER_USE_PLANNING", "0"},
            {"ORV_MAX_PROCESSES", "100000"},
            {"ORV_TZ", "UTC"}};
  }
  RunResult orv(const std::vector<std::string>& args) {
    RunOptions o = in_project(dir_.path());
    for (auto& e : worker_env()) o.env.push_back(std::move(e));
    return run_orv(args, o);
  }
  // Opens a handle for the one query and drops it on return, so none stays open beside the worker.
  std::string sql(std::string_view text) {
    auto db = open_core(dir_.path() / "orv-core.db");
    return one(*db, text);
  }
  void write(const fs::path& relative, std::string_view text) {
    const fs::path path = dir_.path() / relative;
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(util::write_file_atomically(path, text));
  }
  // A missing file, text that does not parse and JSON of another type all give false, so a state
  // file cut in the middle of a write would be noticed.
  static bool parses_as_object(const fs::path& path) {
    auto text = util::read_file(path);
    if (!text) return false;
    auto parsed = util::parse_json(*text);
    return parsed && parsed->is_object();
  }

  TempDir dir_;
  ChatGatewayStandin gateway_;
};

TEST_F(HeartbeatWorker, AKilledWorkersLockIsTakenOverAtOnce) {
  // The note's file name is built from today's date in this process, so it must use the same time
  // zone as the worker.
  EnvGuard tz;
  tz.set("ORV_TZ", "UTC");
  write(".orv/workspace/memory/" + user_time::today_text() + ".md", "worked on the Gateway\n");
  // The seeded values differ from those expected later: idle pulses go from 2 to 0, the summary
  // from "old" to "HEARTBEAT_OK", and failures from 1 to 0.
  write(".orv/workspace/heartbeat_last.json", R"({"consecutive_idle_pulses":2,"summary":"old"})");
  write(".orv/workspace/heartbeat_failures.json", R"({"consecutive_failures":1})");
  RunResult added = orv({"schedule", "add", "orv-heartbeat", "every 15m", "heartbeat"});
  ASSERT_EQ(added.code, 0) << added.err;
  {
    auto db = open_core(dir_.path() / "orv-core.db");
    // A task added as "every 15m" would not be due within the test's wait, so its next run is
    // moved one second into the past.
    exec(*db, "UPDATE scheduled_tasks SET next_run_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', "
              "'-1 seconds') WHERE name = 'orv-heartbeat'");
  }
  // The first turn hangs on the gateway; the next one answers at once.
  gateway_.script(kPath, {ChatAnswer::late(120s, R"({"response":"late"})"),
                          ChatAnswer::json(R"({"response":"HEARTBEAT_OK"})")});

  const fs::path lock = scheduler::heartbeat_lock_path(dir_.path());
  auto worker = std::make_unique<DaemonProcess>(
      dir_.path(), std::vector<std::string>{"worker", "start"}, worker_env());
  ASSERT_TRUE(worker->started());
  // A request at the gateway proves that the heartbeat is in the middle of its turn. The wait also
  // ends if the worker exits, so an early death shows at once and not after 60 s.
  ASSERT_TRUE(wait_until([&] { return !gateway_.requests(kPath).empty() || worker->wait_exit(0ms); },
                         60s))
      << worker->stderr_text();
  ASSERT_TRUE(fs::exists(lock));
  EXPECT_EQ(pid_in(lock), worker->pid());

  // SIGKILL cannot be caught, so the worker gets no chance to remove its lock or close its run
  // row.
  worker->signal(SIGKILL);
  ASSERT_TRUE(worker->wait_exit(10s));
  EXPECT_TRUE(parses_as_object(scheduler::heartbeat_last_path(dir_.path())));
  EXPECT_TRUE(parses_as_object(scheduler::heartbeat_failures_path(dir_.path())));
  // The count is already 0 while the summary is still "old", so the worker saved its state before
  // the gateway answered.
  EXPECT_EQ(scheduler::read_heartbeat_state(dir_.path())->consecutive_idle_pulses, 0);
  EXPECT_EQ(scheduler::read_heartbeat_state(dir_.path())->summary, "old");
  ASSERT_TRUE(fs::exists(lock)) << "a killed holder leaves its lock";
  // The cut run keeps its "running" row. The check after the takeover therefore looks at the
  // newest row only.
  EXPECT_EQ(sql("SELECT status FROM scheduled_task_runs"), "running");

  // The next heartbeat, at once (the lock is seconds old), in this process.
  EnvGuard env;
  // From here this process stands in for the worker; an entry without a value is unset.
  for (const auto& [name, value] : worker_env()) env.set(name, value ? value->c_str() : nullptr);
  env.set("ORV_PROJECT_PATH", dir_.path().c_str());
  env.set("DEBUG", nullptr);
  auto core = open_core(dir_.path() / "orv-core.db");
  scheduler::KindContext ctx;
  // A raw pointer, so core must outlive ctx; it is declared first and thus destroyed last.
  ctx.core = core.get();
  ctx.row = {std::stoll(one(*core, "SELECT id FROM scheduled_tasks WHERE name = 'orv-heartbeat'")),
             "orv-heartbeat", "query", "heartbeat"};
  ctx.payload = "heartbeat";
  ctx.clock.start = std::chrono::system_clock::now();
  ctx.root = dir_.path();
  // The running program is the test, so the path of the real orv-core is handed in.
  ctx.exe = orv_core_binary();
  scheduler::run_heartbeat_task(ctx);
  // One request came from the killed worker and one from this run. A count of 1 would mean that
  // the old lock had turned the heartbeat away.
  EXPECT_EQ(gateway_.requests(kPath).size(), 2u);
  EXPECT_EQ(one(*core, "SELECT status FROM scheduled_task_runs ORDER BY id DESC LIMIT 1"),
            "did_the_job");
  EXPECT_FALSE(fs::exists(lock));
  // The completed run clears the failure seeded as 1.
  EXPECT_EQ(scheduler::read_failure_count(dir_.path()), 0u);
  EXPECT_EQ(scheduler::read_heartbeat_state(dir_.path())->summary, "HEARTBEAT_OK");
}

}  // namespace
}  // namespace orv::testing
