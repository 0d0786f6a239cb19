// The passive IDE capture task on a driven clock, over a real core file, a
// real gateway.db fixture and a Claude Code transcript under a temporary
// home folder.
#include "daemon/capture_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sqlite/sqlite.h"
#include "support/gateway_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using agents::AgentTarget;
using orv::testing::TempDir;

TEST(IdeCaptureSettings, HostsIntervalAndLookBack) {
  const std::vector<AgentTarget> cursor = {AgentTarget::Cursor};
  const std::vector<AgentTarget> five = {AgentTarget::Cursor, AgentTarget::ClaudeCode,
                                         AgentTarget::Hermes, AgentTarget::Codex,
                                         AgentTarget::Openclaw};
  const std::pair<std::optional<std::string_view>, std::vector<AgentTarget>> hosts[] = {
      {std::nullopt, cursor},
      {"cursor,cc", cursor},
      {"nonsense", cursor},
      {"ALL", five},
      {"CC", {AgentTarget::ClaudeCode}},
      {"auto", {AgentTarget::Auto}},
  };
  for (const auto& [value, want] : hosts)
    EXPECT_EQ(ide_capture_hosts(value), want) << value.value_or("(unset)");

  const std::pair<std::optional<std::string_view>, long> intervals[] = {
      {std::nullopt, 900}, {"30", 900},  {"59", 900}, {"60", 60},
      {"+120", 120},       {"ten", 900}, {"", 900},
  };
  for (const auto& [value, want] : intervals)
    EXPECT_EQ(ide_capture_interval(value).count(), want) << value.value_or("(unset)");

  const std::pair<std::optional<std::string_view>, std::uint64_t> hours[] = {
      {std::nullopt, 48}, {"0", 0}, {"72", 72}, {"-1", 48}, {"soon", 48}};
  for (const auto& [value, want] : hours)
    EXPECT_EQ(ide_capture_since_hours(value), want) << value.value_or("(unset)");
}

// A project folder that is also the home folder: a core file with its
// metadata table, a Claude Code transcript, and (unless told not to) the
// gateway's tables.
struct Project {
  TempDir dir;
  orv::testing::EnvGuard env;
  fs::path core = dir.path() / "orv-core.db";
  fs::path gateway = orv::testing::gateway_db_under(dir.path());

  explicit Project(bool with_gateway = true) {
    env.set("HOME", dir.path().c_str());
    for (const char* name :
         {"ORV_CAPTURE_IDE_ENABLED", "ORV_CAPTURE_IDE_SOURCES", "ORV_CAPTURE_IDE_INTERVAL_SECS",
          "ORV_CAPTURE_IDE_SINCE_HOURS", "CLAUDE_CODE_SESSION_ID", "DEBUG"})
      env.set(name, nullptr);
    auto c = sqlite::Connection::open(core.string(), sqlite::kReadWrite | sqlite::kCreate);
    EXPECT_TRUE(
        c && c->execute_batch("CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
    if (with_gateway) orv::testing::create_gateway_db(gateway);
    dir.write(".claude/projects/p/session.jsonl",
              R"({"type":"user","message":{"role":"user","content":"what changed today"}})"
              "\n"
              R"({"type":"assistant","message":{"role":"assistant","content":"two files changed"}})"
              "\n");
  }

  void set(std::string_view key, std::string_view value) const {
    auto c = sqlite::Connection::open(core.string(), sqlite::kReadWrite);
    EXPECT_TRUE(
        c->execute("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)", key, value));
  }
  std::optional<std::string> get(std::string_view key) const {
    auto c = sqlite::Connection::open(core.string(), sqlite::kReadWrite);
    auto v = c->query_optional_text("SELECT value FROM metadata WHERE key = ?1", key);
    return v ? *v : std::nullopt;
  }
};

// A clock whose sleeps take no time: each sleep is recorded in seconds and
// `during` runs while it "lasts" (by index); after `sleeps` of them the
// task is ended.
struct DrivenClock {
  steady_clock::time_point now{};
  std::vector<long> slept;
  std::function<void(std::size_t)> during;
  std::size_t sleeps = 0;
  TaskClock clock() {
    return {.now = [this] { return now; },
            .sleep_until =
                [this](steady_clock::time_point when) {
                  if (slept.size() == sleeps) return false;
                  slept.push_back(duration_cast<seconds>(when - now).count());
                  if (during) during(slept.size() - 1);
                  now = when;
                  return true;
                }};
  }
};

TEST(IdeCaptureTask, SwitchedOnByAStoredSettingRunsAfterItsWarmUpAndRecordsTheRun) {
  Project p;
  p.set("capture.ide.sources", "cc");
  DrivenClock dc;
  dc.sleeps = 6;
  std::optional<std::string> run_before_warm_up_ended;
  dc.during = [&](std::size_t i) {
    if (i == 1) p.set("capture.ide.enabled", "yes");
    if (i == 2) run_before_warm_up_ended = p.get("capture.ide.last_run");
    // Off after the run, then on again with "TRUE": no second warm-up.
    if (i == 3) p.set("capture.ide.enabled", "ON");
    if (i == 4) p.set("capture.ide.enabled", "TRUE");
  };
  const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  ::testing::internal::CaptureStderr();
  ide_capture_task(p.dir.path(), dc.clock());
  const std::string log = ::testing::internal::GetCapturedStderr();
  const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();

  EXPECT_EQ(dc.slept, (std::vector<long>{60, 60, 90, 900, 60, 900}));
  EXPECT_EQ(run_before_warm_up_ended, std::nullopt);
  const std::string enabled = "[qo daemon] passive IDE capture ENABLED\n";
  const std::size_t first_on = log.find(enabled);
  ASSERT_NE(first_on, std::string::npos) << log;
  EXPECT_EQ(log.find("[qo daemon] passive IDE capture"), first_on) << "a line while off:\n" << log;
  EXPECT_NE(log.find("[qo daemon] ide-capture: +2 turn(s) across 1 conversation(s) (1 stores)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[qo daemon] passive IDE capture disabled\n" + enabled), std::string::npos)
      << log;
  EXPECT_EQ(p.get("capture.ide.effective"), "1");
  EXPECT_EQ(orv::testing::gateway_messages(p.gateway).size(), 2u);
  // The second run found nothing new.
  EXPECT_EQ(p.get("capture.ide.last_new_turns"), "0");
  EXPECT_EQ(p.get("capture.ide.last_error"), "");
  const auto last_run = p.get("capture.ide.last_run");
  ASSERT_TRUE(last_run);
  EXPECT_GE(std::stoll(*last_run), before);
  EXPECT_LE(std::stoll(*last_run), after);
}

TEST(IdeCaptureTask, AFailedRunIsLoggedAndRecordedAndKeepsTheLastCount) {
  Project p(/*with_gateway=*/false);
  p.env.set("ORV_CAPTURE_IDE_ENABLED", "1");
  p.env.set("ORV_CAPTURE_IDE_SOURCES", "claude-code");
  p.env.set("ORV_CAPTURE_IDE_INTERVAL_SECS", " 120 ");
  p.set("capture.ide.last_new_turns", "7");
  DrivenClock dc;
  dc.sleeps = 2;
  ::testing::internal::CaptureStderr();
  ide_capture_task(p.dir.path(), dc.clock());
  const std::string log = ::testing::internal::GetCapturedStderr();

  const std::string error = "gateway.db not found at " + p.gateway.string() +
                            " — start the gateway once so its schema exists";
  EXPECT_EQ(dc.slept, (std::vector<long>{90, 120}));
  EXPECT_NE(
      log.find("[qo daemon] ide-capture cycle failed: " + error + " (will retry next tick)\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(p.get("capture.ide.last_error"), error);
  EXPECT_EQ(p.get("capture.ide.last_new_turns"), "7");
  EXPECT_TRUE(p.get("capture.ide.last_run"));
}

TEST(IdeCaptureTask, OffByDefaultWritesNothingAndPollsEveryMinute) {
  Project p;
  DrivenClock dc;
  dc.sleeps = 3;
  ::testing::internal::CaptureStderr();
  ide_capture_task(p.dir.path(), dc.clock());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dc.slept, (std::vector<long>{60, 60, 60}));
  EXPECT_EQ(p.get("capture.ide.effective"), std::nullopt);
  EXPECT_EQ(p.get("capture.ide.last_run"), std::nullopt);
}

}  // namespace
}  // namespace orv::daemon
