// The heartbeat kind run in-process against the chat gateway stand-in, in a
// temporary project with a real core database; a shell script plays the
// program for the `brain` fallback. Covers the gates, the lock, the failure
// gate, full runs and idle pulses, the lens, and the verdicts on replies.
#include "scheduler/heartbeat_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "scheduler/heartbeat_state.h"
#include "scheduler/kinds.h"
#include "scheduler/run_records.h"
#include "support/chat_gateway_standin.h"
#include "support/kind_run_fixture.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "user_time/user_time.h"
#include "util/atomic_write.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::scheduler {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ChatAnswer;
using namespace std::chrono_literals;

// Exercises the heartbeat at two levels. Plain table tests call the switch, window and text
// functions directly, while the fixture tests run the whole kind once per heartbeat() call and
// then read back the gateway's received posts, the task and run rows, the work log and the state
// files. Within one test those rows and files carry over from one heartbeat to the next, so a
// second call may become an idle pulse, and tests that need another full run delete
// heartbeat_last.json first. Environment variables choose the gates, and files in the temporary
// project steer the fallback script.
constexpr const char* kPath = "/chat/heartbeat";

TEST(HeartbeatSwitches, Table) {
  EXPECT_TRUE(heartbeat_enabled_value("1"));
  EXPECT_TRUE(heartbeat_enabled_value("TRUE"));
  EXPECT_TRUE(heartbeat_enabled_value("tRuE"));
  // The padded values show that this switch is compared without trimming, unlike the active-hours
  // setting below.
  for (const char* v : {" true", "yes", "on", "0", "", "1 "})
    EXPECT_FALSE(heartbeat_enabled_value(v)) << v;
  EXPECT_FALSE(heartbeat_enabled_value(std::nullopt));
  EXPECT_TRUE(heartbeat_off_value("1"));
  for (const char* v : {"true", " 1", "yes"}) EXPECT_FALSE(heartbeat_off_value(v)) << v;
  // The limit is the full 32-bit range: 4294967295 is kept, while one more overflows and gives the
  // fallback 10 rather than a wrapped 0. A leading space also gives the fallback.
  EXPECT_EQ(heartbeat_u32_value("+7", 10), 7u);
  EXPECT_EQ(heartbeat_u32_value(" 5", 10), 10u);
  EXPECT_EQ(heartbeat_u32_value("4294967295", 10), 4294967295u);
  EXPECT_EQ(heartbeat_u32_value("4294967296", 10), 10u);
  EXPECT_EQ(active_hours_value(std::nullopt), "09:00-17:00");
  EXPECT_EQ(active_hours_value("  "), "09:00-17:00");
  // Trimming is the only change made to a set value: "9-17" is not rewritten as "09:00-17:00".
  EXPECT_EQ(active_hours_value(" 9-17 "), "9-17");
}

TEST(HeartbeatActiveHours, Table) {
  struct Case {
    const char* window;
    std::vector<unsigned> inside;
  };
  // Half-open, like the window itself: range(9, 17) is 9 to 16, so the end hour is already
  // outside.
  auto range = [](unsigned from, unsigned to) {
    std::vector<unsigned> v;
    for (unsigned h = from; h < to; ++h) v.push_back(h);
    return v;
  };
  // The wrapped window 22:00-06:00 holds 22, 23 and 0 to 5; hour 6 is outside.
  std::vector<unsigned> night = {22, 23};
  for (unsigned h = 0; h < 6; ++h) night.push_back(h);
  // Odd windows have fixed meanings too. "09:45-17:59" acts as 9 to 17 because minutes are
  // dropped, "8-12-18" splits into three pieces and so sets no limit, "x-17" lets in 0 to 16, and
  // "09:00-" lets in 9 to 23.
  const Case cases[] = {
      {"22:00-06:00", night},   {"09:00-09:00", {}},       {"9-17", range(9, 17)},
      {"09:45-17:59", range(9, 17)}, {"all day", range(0, 24)}, {"8-12-18", range(0, 24)},
      {"x-17", range(0, 17)},   {"09:00-", range(9, 24)},  {"09:00-17:00", range(9, 17)},
  };
  for (const auto& c : cases)
    for (unsigned h = 0; h < 24; ++h) {
      const bool expected = std::find(c.inside.begin(), c.inside.end(), h) != c.inside.end();
      EXPECT_EQ(inside_active_hours(c.window, h), expected) << c.window << " at " << h;
    }
}

TEST(HeartbeatPrompt, FixedParts) {
  EXPECT_EQ(heartbeat_prompt("review", 4, "DIR", "PRE"),
            "[Heartbeat | Lens: review | Run: 4]\n\nDIR\n\n---\n\nPRE");
  EXPECT_EQ(idle_pulse_text("review"), "Still watching. Nothing new since last run. Next: review lens.");
  const std::string_view onboarding = onboarding_prompt();
  // Twenty line feeds and no closing one make 21 lines, so adding or losing a line in the prompt
  // fails here even if both ends still match.
  EXPECT_EQ(std::count(onboarding.begin(), onboarding.end(), '\n'), 20);
  EXPECT_TRUE(onboarding.starts_with(
      "You are orv, running your first scheduled check for a brand-new user.\n\n"));
  EXPECT_NE(onboarding.find("\n## Tasks\n- [ ] Tell orv what you are working on\n\n"),
            std::string_view::npos);
  EXPECT_TRUE(onboarding.ends_with("\nDo not invent facts about them. Do not guess a name."));
}

// Gives each test an enabled heartbeat with a known person, a local gateway and a scripted
// fallback, so that a test changes only the condition it is about.
class HeartbeatRun : public testing::KindRunTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up returns only from that function; this wrapper stops here
    // as well, before the members it prepares are used.
    ASSERT_NO_FATAL_FAILURE(KindRunTest::SetUp());
    // Clears settings the surrounding shell may hold, so the defaults checked below (4096 tokens,
    // 3 tool rounds, a limit of 5 failures) are really the ones in force.
    for (const char* name :
         {"DEBUG", "ORV_HEARTBEAT_OFF", "ORV_HEARTBEAT_MAX_PER_HOUR", "ORV_HEARTBEAT_MAX_FAILURES",
          "ORV_HEARTBEAT_MAX_TOKENS", "ORV_HEARTBEAT_MAX_TOOL_ROUNDS", "ORV_GATEWAY_SCHEDULER_SECRET",
          "ORV_HEARTBEAT_TIMEOUT_SECS", "ORV_GATEWAY_HEARTBEAT_CLI_TIMEOUT_MS", "GATEWAY_BASE_URL",
          "ORV_HEARTBEAT_SCRIPTS_ENABLED", "ORV_INTERNAL"})
      env_.set(name, nullptr);
    env_.set("ORV_HEARTBEAT_ENABLED", "1");
    // Has no "-" to split at, so it sets no limit and the tests pass at any hour of the day.
    env_.set("ORV_HEARTBEAT_ACTIVE_HOURS", "all day");
    env_.set("ORV_GATEWAY_URL", gateway_.base_url().c_str());
    env_.set("ORV_TZ", "UTC");
    env_.set("ORV_MAX_PROCESSES", "1000");
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    // The retried post would otherwise wait 5 s in each test that scripts a failing gateway.
    set_heartbeat_retry_pause_for_testing(10ms);
    ctx_ = task("orv-heartbeat", "gateway_chat", "heartbeat", "every 15m");
    // Called with "brain", the script saves ORV_INTERNAL to internal.txt, sleeps 30 s if a file
    // named hang exists, and exits with the number in the file code, or 0 without one. It prints
    // nothing to standard output, which is why a successful fallback still has an empty response.
    // Another first argument exits 1.
    ctx_.exe = script("orv-fixture",
                      "if [ \"$1\" = brain ]; then echo \"$ORV_INTERNAL\" > internal.txt; "
                      "[ -f hang ] && sleep 30; exit $(cat code 2>/dev/null || echo 0); fi; exit 1");
    // Today's log makes the person known (no onboarding).
    dir_.write(".orv/workspace/memory/" + user_time::today_text() + ".md", "worked on the Gateway\n");
  }
  // The pause is process-wide and would outlive this fixture, so the usual 5 s is put back.
  void TearDown() override { set_heartbeat_retry_pause_for_testing(5000ms); }

  // Runs the kind once; what it wrote to standard error.
  std::string heartbeat() {
    ::testing::internal::CaptureStderr();
    run_heartbeat_task(ctx_);
    return ::testing::internal::GetCapturedStderr();
  }
  std::string sql(const std::string& text) { return testing::one(*db_, text); }
  // SQL NULL comes back as the text "NULL", so a test can compare an unset column like any other
  // value. The column name is pasted into the statement and must be a literal from the test.
  std::string task_column(const std::string& column) {
    return sql("SELECT COALESCE(" + column + ", 'NULL') FROM scheduled_tasks WHERE id = " +
               std::to_string(ctx_.row.id));
  }
  // Counts full runs; an idle pulse adds to the work log but leaves no row here.
  std::string runs() { return sql("SELECT count(*) FROM scheduled_task_runs"); }
  std::string logs() { return sql("SELECT count(*) FROM work_logs"); }
  // The bodies in the gateway's request list, pulses and retries included. A body that is not JSON
  // throws and fails the test.
  std::vector<json> posts() {
    std::vector<json> out;
    for (const auto& r : gateway_.requests(kPath)) out.push_back(json::parse(r.body));
    return out;
  }
  // A missing file reads as JSON null, so looking up a member gives null and the comparison fails
  // without an exception.
  json last_state() {
    return json::parse(util::read_file(heartbeat_last_path(dir_.path())).value_or("null"));
  }
  // One scripted answer serves several posts: tests call this once and then run more than one
  // heartbeat.
  void reply(const std::string& text) {
    gateway_.script(kPath, {ChatAnswer::json(json{{"response", text}}.dump())});
  }
  // Adds a message in conversation "web:1", which the fingerprint counts because it leaves out
  // only "orv-heartbeat". Each call raises that count by one and so makes the next heartbeat see a
  // change.
  void add_gateway_message() {
    const fs::path path = dir_.path() / "MCP-servers" / "orv-console" / "gateway.db";
    fs::create_directories(path.parent_path());
    auto db = db::Database::open_existing(path.string());
    ASSERT_TRUE(db);
    testing::exec(**db,
                  "CREATE TABLE IF NOT EXISTS gateway_messages (id INTEGER PRIMARY KEY, "
                  "conversation_id TEXT, role TEXT, content TEXT, created_at TEXT); "
                  "INSERT INTO gateway_messages (conversation_id, role, content) VALUES "
                  "('web:1', 'user', 'hello')");
  }

  testing::EnvGuard env_;
  testing::ChatGatewayStandin gateway_;
  KindContext ctx_;
};

// A closed gate still moves the schedule on: the task gets a last run and a later due time, but no
// post, run row, log entry or lock file remains.
TEST_F(HeartbeatRun, GatesSkipAndStampTheLastRun) {
  struct Case {
    const char* var;
    const char* value;
  };
  const Case cases[] = {
      {"ORV_HEARTBEAT_ENABLED", nullptr},      {"ORV_HEARTBEAT_ENABLED", " true"},
      {"ORV_HEARTBEAT_ENABLED", "yes"},        {"ORV_HEARTBEAT_ACTIVE_HOURS", "09:00-09:00"},
      {"ORV_HEARTBEAT_MAX_PER_HOUR", "0"},     {"ORV_HEARTBEAT_OFF", "1"},
  };
  // A due time far in the past makes any newly computed one later, whatever the clock says.
  testing::exec(*db_, "UPDATE scheduled_tasks SET next_run_at = '2000-01-01T00:00:00.000Z'");
  const std::string due = task_column("next_run_at");
  for (const auto& c : cases) {
    // Scoped to one turn of the loop, so the setting is undone before the next case. Otherwise the
    // first case, which disables the heartbeat, would hide the gates after it.
    testing::EnvGuard one_case;
    one_case.set(c.var, c.value);
    // Cleared each time so that a stamp found afterwards comes from this case and not from the one
    // before.
    testing::exec(*db_, "UPDATE scheduled_tasks SET last_run_at = NULL");
    testing::exec(*db_, "UPDATE scheduled_tasks SET next_run_at = '" + due + "'");
    heartbeat();
    EXPECT_NE(task_column("last_run_at"), "NULL") << c.var << "=" << (c.value ? c.value : "unset");
    // Compares text; the fixed-width timestamp form sorts in time order.
    EXPECT_GT(task_column("next_run_at"), due) << c.var;
  }
  EXPECT_EQ(runs(), "0");
  EXPECT_EQ(logs(), "0");
  EXPECT_TRUE(posts().empty());
  EXPECT_FALSE(fs::exists(heartbeat_lock_path(dir_.path())));
}

TEST_F(HeartbeatRun, SwitchValuesThatLetItRun) {
  reply("HEARTBEAT_OK");
  for (const char* enabled : {"TRUE", "1"}) {
    testing::EnvGuard one_case;
    one_case.set("ORV_HEARTBEAT_ENABLED", enabled);
    // Only "1" switches the heartbeat off, so "true" here must not stop it.
    one_case.set("ORV_HEARTBEAT_OFF", "true");
    // With the stored state left in place, the second turn would find nothing changed and send a
    // pulse, giving one run row instead of two. Removing a file that is not there yet is no error.
    fs::remove(heartbeat_last_path(dir_.path()));
    heartbeat();
  }
  EXPECT_EQ(posts().size(), 2u);
  EXPECT_EQ(runs(), "2");
}

TEST_F(HeartbeatRun, HourlyCapCountsEveryHeartbeatLine) {
  env_.set("DEBUG", "1");
  env_.set("ORV_HEARTBEAT_MAX_PER_HOUR", "3");
  // These lines belong to task 9, yet they count: the cap looks for "heartbeat" in the message and
  // not at the task id. The two-hour-old line below falls outside the window, so the total is 3
  // and not 4.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(log_task_run(*db_, 9, "other heartbeat", "x", std::nullopt));
  testing::exec(*db_, "INSERT INTO work_logs (message, timestamp) VALUES ('old heartbeat', "
                      "datetime('now', '-2 hours'))");
  const std::string err = heartbeat();
  EXPECT_NE(err.find("[scheduler] heartbeat rate limited (3/3 per hour), skipping\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(posts().empty());
}

TEST_F(HeartbeatRun, ALiveLockKeepsTheTaskDueAndADeadOneIsTakenOver) {
  const fs::path lock = heartbeat_lock_path(dir_.path());
  // The test process names itself as holder, which is certain to be running.
  ASSERT_TRUE(util::write_file_atomically(lock, std::to_string(::getpid())));
  const std::string due = task_column("next_run_at");
  heartbeat();
  // Unlike a closed gate, a held lock stamps nothing, so the task stays due and is tried again.
  // The file must also survive, since this run does not own it.
  EXPECT_EQ(task_column("next_run_at"), due);
  EXPECT_EQ(task_column("last_run_at"), "NULL");
  EXPECT_EQ(runs(), "0");
  EXPECT_TRUE(fs::exists(lock));

  // Gives an id that belonged to a real process which has ended. The child must be reaped by
  // waitpid, because until then its id still exists as a zombie. _exit keeps the child from
  // running the test program's exit handlers.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(util::write_file_atomically(lock, std::to_string(child)));
  reply("HEARTBEAT_OK");
  heartbeat();
  EXPECT_EQ(runs(), "1");
  // The run that took the lock over also removes it at the end.
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(HeartbeatRun, AFullRunRecordsItsMessageStateAndMeta) {
  // 51 characters: 11 for "# Headline", 16 for the next line, 1 for the blank line, 11 for "##
  // Summary" and 12 for the last, line feeds included. The log line, the run row and both metadata
  // objects rest on this number.
  const std::string text = "# Headline\nAll quiet today\n\n## Summary\nNothing new.";
  reply(text);
  heartbeat();
  ASSERT_EQ(posts().size(), 1u);
  const json body = posts()[0];
  const std::string prompt = body["message"];
  EXPECT_TRUE(prompt.starts_with("[Heartbeat | Lens: awareness | Run: 1]\n\n")) << prompt;
  EXPECT_NE(prompt.find("\n\n---\n\n## Pre-Flight Data"), std::string::npos);
  // The body carries the count before this run, 0, while the prompt and the stored state say 1.
  EXPECT_EQ(body["runCount"], 0);
  EXPECT_EQ(body["maxTokens"], 4096);
  EXPECT_EQ(body["maxToolRounds"], 3);

  const std::regex message(R"(\[scheduler\] Ran task "orv-heartbeat" \(task_id:1\): ok \(gateway, 51 chars, \d+ms\))");
  EXPECT_TRUE(std::regex_match(log_line(), message)) << log_line();
  EXPECT_EQ(run("status"), "did_the_job") << run("reason");
  EXPECT_EQ(run("output_chars"), "51");
  const json logged = json::parse(log_meta());
  // Exact sizes make an added or dropped member fail, not only a wrong value.
  EXPECT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged["heartbeat"], true);
  EXPECT_EQ(logged["response_chars"], 51);
  EXPECT_EQ(logged["lens"], "awareness");
  EXPECT_EQ(logged["run_count"], 1);
  EXPECT_TRUE(logged["elapsed_ms"].is_number_integer());
  const json run_meta = json::parse(run("meta"));
  for (const char* key : {"history_chars", "state_chars", "preflight_chars"})
    EXPECT_TRUE(run_meta.contains(key)) << key;
  EXPECT_EQ(run_meta.size(), 8u);

  const json state = last_state();
  // Three fingerprint members and six from the briefing. consecutive_idle_pulses is absent because
  // an accepted reply replaces the whole file.
  EXPECT_EQ(state.size(), 9u) << state.dump();
  EXPECT_EQ(state["hash"], heartbeat_hash(text));
  // The "#" line is passed over, so the summary is the line below it.
  EXPECT_EQ(state["summary"], "All quiet today");
  EXPECT_EQ(state["run_count"], 1);
  EXPECT_EQ(state["lens"], "awareness");
  EXPECT_EQ(state["daily_log_hash"], heartbeat_hash("worked on the Gateway\n"));
  EXPECT_TRUE(std::regex_match(state["timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(util::read_file(heartbeat_failures_path(dir_.path())).value_or(""),
            R"({"consecutive_failures":0})");
  EXPECT_EQ(task_column("run_count"), "1");
  EXPECT_NE(task_column("last_run_at"), "NULL");
  EXPECT_EQ(sql("SELECT run_count FROM scheduler_daily_runs"), "1");
  EXPECT_FALSE(fs::exists(heartbeat_lock_path(dir_.path())));
}

TEST_F(HeartbeatRun, ThreePulsesThenAFullRunOnceTheGatewayHoldsAMessage) {
  // Added before the first run so that its fingerprint already includes the message. Added later,
  // it would count as a change and cause a full run instead of a pulse.
  add_gateway_message();
  reply("HEARTBEAT_OK");
  heartbeat();
  for (int k = 1; k <= 3; ++k) {
    heartbeat();
    EXPECT_EQ(last_state()["consecutive_idle_pulses"], k);
  }
  auto sent = posts();
  ASSERT_EQ(sent.size(), 4u);
  // The three bodies are identical: a pulse does not advance the task's run count, which stays 1,
  // and the lens named is that of count 2, connections.
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(sent[i], json::parse(R"({"message":"Still watching. Nothing new since last run. Next: connections lens.","conversationId":"orv-heartbeat","isPulse":true})"));
  EXPECT_EQ(runs(), "1");
  EXPECT_EQ(sql("SELECT count(*) FROM work_logs WHERE message LIKE '%: idle_pulse' AND metadata = "
                "'{\"heartbeat\":true,\"idle_pulse\":true}'"),
            "3");
  // The daily count takes in pulses as well: one full run and three pulses make 4.
  EXPECT_EQ(sql("SELECT run_count FROM scheduler_daily_runs"), "4");
  // Nothing has changed, but after three pulses the stored message makes this a full run; only
  // full runs send runCount.
  heartbeat();
  EXPECT_EQ(runs(), "2");
  EXPECT_TRUE(posts().back().contains("runCount"));
}

TEST_F(HeartbeatRun, AFourthPulseWhenTheGatewayHoldsNothing) {
  // Starts right after a third pulse. The fingerprint must be the current one, or the heartbeat
  // would see a change and run in full. With no gateway message to look at, it pulses a fourth
  // time.
  write_idle_pulse_state(dir_.path(), 3, current_fingerprint(dir_.path()));
  heartbeat();
  EXPECT_EQ(last_state()["consecutive_idle_pulses"], 4);
  EXPECT_EQ(runs(), "0");
}

TEST_F(HeartbeatRun, RunCountSixGivesTheConnectionsLens) {
  testing::exec(*db_, "UPDATE scheduled_tasks SET run_count = 6");
  write_idle_pulse_state(dir_.path(), 0, current_fingerprint(dir_.path()));
  heartbeat();
  ASSERT_EQ(posts().size(), 1u);
  // A pulse names the lens of the next count: 7 mod 4 is 3, review.
  EXPECT_EQ(posts()[0]["message"], "Still watching. Nothing new since last run. Next: review lens.");

  // Without a stored state the heartbeat runs in full. The pulse left the count at 6, and 6 mod 4
  // is 2, connections, shown to the reader as run 7.
  fs::remove(heartbeat_last_path(dir_.path()));
  reply("HEARTBEAT_OK");
  heartbeat();
  ASSERT_EQ(posts().size(), 2u);
  const std::string prompt = posts()[1]["message"];
  EXPECT_TRUE(prompt.starts_with("[Heartbeat | Lens: connections | Run: 7]\n")) << prompt;
  EXPECT_EQ(posts()[1]["runCount"], 6);
  EXPECT_EQ(last_state()["run_count"], 7);
  EXPECT_EQ(last_state()["lens"], "connections");
}

TEST_F(HeartbeatRun, FailedPostsFallBackAndTheLimitDisables) {
  // One below the limit, so a single failed heartbeat reaches 5.
  ASSERT_TRUE(util::write_file_atomically(heartbeat_failures_path(dir_.path()),
                                          R"({"consecutive_failures":4})"));
  dir_.write("code", "3");
  gateway_.script(kPath, {ChatAnswer::json("busy", 503)});
  const std::string err = heartbeat();
  // The first post and one retry; both get the 503, and then the fallback exits 3.
  EXPECT_EQ(posts().size(), 2u);
  EXPECT_NE(err.find("[scheduler] WARNING: heartbeat has failed 5 consecutive times \u2014 "
                     "auto-disabling\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(read_failure_count(dir_.path()), 5u);
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "brain fallback exit 3");
  // SetUp removed ORV_INTERNAL, so the 1 seen by the script was set for the child by the run
  // itself.
  EXPECT_EQ(file_text(dir_.path() / "internal.txt"), "1\n");

  const std::string before = runs();
  heartbeat();
  // The failure gate stops the second heartbeat before it posts: the count stays at 2, and only a
  // log line is added, with no run row.
  EXPECT_EQ(posts().size(), 2u);
  EXPECT_EQ(runs(), before);
  EXPECT_EQ(log_line(), "[scheduler] Ran task \"orv-heartbeat\" (task_id:1): auto-disabled after 5 "
                        "consecutive failures");
  EXPECT_EQ(log_meta(), R"({"heartbeat":true,"auto_disabled":true})");
}

TEST_F(HeartbeatRun, AFallbackThatSucceedsResetsTheCountButIsNoReport) {
  ASSERT_TRUE(util::write_file_atomically(heartbeat_failures_path(dir_.path()),
                                          R"({"consecutive_failures":1})"));
  gateway_.script(kPath, {ChatAnswer::json("busy", 503)});
  // With no code file the script exits 0. That clears the failure count, but the run is still
  // recorded as could_not, since there is no text to report.
  heartbeat();
  EXPECT_EQ(util::read_file(heartbeat_failures_path(dir_.path())).value_or(""),
            R"({"consecutive_failures":0})");
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "empty response");
  EXPECT_TRUE(log_line().ends_with(": ok (brain fallback)")) << log_line();
}

TEST_F(HeartbeatRun, AFallbackIsHeldToTheTaskLimit) {
  gateway_.script(kPath, {ChatAnswer::json("busy", 503)});
  dir_.write("hang", "");
  ctx_.time_limit_secs = 1;
  const auto begun = std::chrono::steady_clock::now();
  heartbeat();
  // Well under the script's 30 s sleep, so the child was stopped and not waited for, with room for
  // a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "brain fallback timeout after 1s");
  EXPECT_EQ(read_failure_count(dir_.path()), 1u);
}

TEST_F(HeartbeatRun, VerdictsOnReplies) {
  struct Case {
    std::string reply;
    std::string status;
    std::string reason;  // "*" for any
  };
  // The reply is judged as it came. A name that appears nowhere in the prompt makes the headline
  // untraceable and the run degraded, while a quiet reply passes with spaces around it.
  const Case cases[] = {
      {"", "could_not", "empty response"},
      {"\n", "could_not", "*"},
      {"# Headline\nYour call with Zanzibarian moved\n", "degraded",
       "headline not traceable to the pre-flight block: \"Your call with Zanzibarian moved\""},
      {"  HEARTBEAT_OK\n", "did_the_job", "NULL"},
      {"# Headline\nAll quiet today\n", "did_the_job", "NULL"},
  };
  for (const auto& c : cases) {
    // An accepted reply from an earlier case would turn this heartbeat into a pulse, and the
    // scripted reply would not be judged.
    fs::remove(heartbeat_last_path(dir_.path()));
    reply(c.reply);
    const std::string err = heartbeat();
    EXPECT_EQ(run("status"), c.status) << c.reply;
    if (c.reason != "*") {
      EXPECT_EQ(run("reason"), c.reason) << c.reply;
    }
    // A gateway that answers is no failure in this count, even when the reply itself is worthless.
    EXPECT_EQ(read_failure_count(dir_.path()), 0u);
    if (c.reply.empty()) {
      EXPECT_NE(err.find("[scheduler] heartbeat returned 0 chars after "), std::string::npos) << err;
    }
    if (c.status == "could_not") {
      // A rejected reply stores no state, so the next heartbeat runs in full again.
      EXPECT_FALSE(fs::exists(heartbeat_last_path(dir_.path())));
    }
    if (c.reply == "\n") {
      EXPECT_EQ(run("output_chars"), "1");
    }
  }
  EXPECT_EQ(last_state()["summary"], "All quiet today");
}

TEST_F(HeartbeatRun, QuietReplyKeepsItsLeadingSpacesInTheSummary) {
  reply("  HEARTBEAT_OK\n");
  heartbeat();
  EXPECT_EQ(last_state()["summary"], "  HEARTBEAT_OK");
}

TEST_F(HeartbeatRun, OnboardingSendsTheWelcomePrompt) {
  // SetUp's daily log lies in this directory; without it the person counts as brand-new.
  fs::remove_all(dir_.path() / ".orv" / "workspace" / "memory");
  reply("HEARTBEAT_OK");
  heartbeat();
  ASSERT_EQ(posts().size(), 1u);
  const std::string prompt = posts()[0]["message"];
  EXPECT_TRUE(prompt.starts_with(std::string("[Heartbeat | Onboarding]\n\n") +
                                 std::string(onboarding_prompt())))
      << prompt;
  // The onboarding reply is capped far below the 4096 tokens of an ordinary run.
  EXPECT_EQ(posts()[0]["maxTokens"], 200);
}

}  // namespace
}  // namespace orv::scheduler
