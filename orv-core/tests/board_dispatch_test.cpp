// End-to-end `board dispatch`, `notifier`, `status` and `assignees`: the
// built orv-core over a migrated board.db, real workers played by the Claude
// stand-in, and the tick's stops, counters and lines checked on the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/board_project.h"
#include "support/claude_standin.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "util/advisory_lock.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Whether the process is gone or a zombie.
bool process_gone(long long pid) {
  // The line reads like "4242 (sh) Z 1": pid, name in parentheses, state. The name may itself
  // contain spaces or parentheses, so the last ')' is searched for; here it is at index 8 and the
  // state at index 10.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No line means that the process no longer exists. A line that ends too early to hold a state is
  // counted as gone as well.
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// Polls every 20 ms and returns false once the limit has passed. A zombie counts as gone, so the
// wait does not depend on anyone collecting the exit status.
bool wait_gone(long long pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class BoardDispatch : public ::testing::Test {
 protected:
  BoardDispatch() {
    project_.add_core_file();
    claude_.set_core(orv_core_binary());
  }

  // The environment of a real local start through the stand-in.
  Env spawning(Env extra = {}) const {
    // Real starts need both the switch and the backend. Without them dispatch still does its
    // bookkeeping, which several tests use to judge a worker without starting another.
    Env env = {{"ORV_BOARD_REAL_SPAWN", "1"}, {"ORV_BOARD_BACKEND", "claude-cli"}};
    const std::string path = claude_.path_env();
    // The helper returns a whole "PATH=..." entry; dropping its first five characters leaves the
    // value.
    env.emplace_back("PATH", path.substr(5));
    for (auto& e : extra) env.push_back(std::move(e));
    return env;
  }

  RunResult dispatch(std::vector<std::string> args = {}, Env env = {}) const {
    // The verb goes in front, so {"--max", "2"} becomes dispatch --max 2.
    args.insert(args.begin(), "dispatch");
    return project_.board(args, RunOptions{.env = std::move(env)});
  }
  json dispatch_json(Env env = {}, std::vector<std::string> args = {}) const {
    args.push_back("--json");
    RunResult r = dispatch(args, std::move(env));
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded and the
    // code goes on. Parsing is told not to throw for the same reason; bad output gives a discarded
    // value that is reported next.
    EXPECT_EQ(r.code, 0) << r.err;
    auto parsed = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << r.out;
    return parsed;
  }

  void ready(const std::string& id, const std::string& extra_columns = "", const std::string& extra_values = "") const {
    // The extra parts are pasted in as they are and must bring their own leading comma, as in ",
    // max_runtime_seconds" with ", 1".
    project_.exec("INSERT INTO tasks (id, title, status" + extra_columns + ") VALUES ('" + id + "', 'Task " + id +
                  "', 'ready'" + extra_values + ")");
  }
  std::string task(const std::string& id, const std::string& column) const {
    // The column name is pasted in as SQL, and an empty column comes back as the text NULL, which
    // callers compare with.
    return project_.one("SELECT coalesce(" + column + ", 'NULL') FROM tasks WHERE id = '" + id + "'");
  }
  std::vector<std::string> event_kinds(const std::string& id) const {
    return project_.texts("SELECT kind FROM task_events WHERE task_id = '" + id + "' ORDER BY id");
  }
  std::string last_event(const std::string& id, const std::string& kind) const {
    // Ids grow with each insert, so descending order picks the newest event of that kind.
    return project_.one("SELECT payload_json FROM task_events WHERE task_id = '" + id + "' AND kind = '" + kind +
                        "' ORDER BY id DESC LIMIT 1");
  }
  // Starts the worker of `id` with one tick and waits for its first record.
  long long start_worker(const std::string& id, Env extra = {}) const {
    // Expects exactly one start, so the caller must make sure that no other task is ready when
    // this runs.
    RunResult r = dispatch({}, spawning(std::move(extra)));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("  spawned         = 1\n"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(claude_.wait_records(1, "worker")) << r.err;
    const std::string pid = task(id, "worker_pid");
    EXPECT_NE(pid, "NULL");
    // Returning 0 after the failed check keeps the number conversion from throwing on the text
    // NULL.
    return pid == "NULL" ? 0 : std::stoll(pid);
  }

  BoardProject project_;
  ClaudeStandin claude_;
};

TEST_F(BoardDispatch, AWorkerIsStartedAndClosesItsTask) {
  ready("t_one");
  // The plan has to be in place before the tick, as the worker may act on it at once.
  claude_.plan({{"worker", claude::complete_twice("finished")}});
  RunResult r = dispatch({}, spawning());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "dispatch_tick :\n"
            "  reclaimed       = 0\n"
            "  crashed         = 0\n"
            "  timed_out       = 0\n"
            "  budget_exceeded = 0\n"
            "  promoted        = 0\n"
            "  spawned         = 1\n"
            "  spawn_failed    = 0\n"
            "  gave_up         = 0\n");
  ASSERT_TRUE(claude_.wait_records(1, "worker"));
  const auto rec = claude_.records("worker")[0];
  // The worker learns which task it has from this variable.
  EXPECT_EQ(rec["env"].value("ORV_BOARD_TASK", ""), "t_one");
  // The dispatcher's lock file sits beside board.db.
  EXPECT_TRUE(fs::exists(project_.dir() / "board.db.dispatch.lock"));
  // Once the process is gone, both of its completion calls have ended and their outcomes can be
  // read without a race.
  ASSERT_TRUE(wait_gone(rec.value("pid", 0LL)));
  const auto verbs = claude_.verb_outcomes();
  // The first completion succeeds and the second must fail, so a worker can close its task once.
  // The task stays done after the refused call.
  ASSERT_EQ(verbs.size(), 2u);
  EXPECT_EQ(verbs[0].value("exit", -1), 0) << verbs[0].dump();
  EXPECT_NE(verbs[1].value("exit", 0), 0) << verbs[1].dump();
  EXPECT_EQ(task("t_one", "status"), "done");
}

// A started worker ends in some way; the next tick judges what it left.
TEST_F(BoardDispatch, TheNextTickJudgesHowAWorkerEnded) {
  struct Case {
    const char* name;
    json action;
    int failures_before;  // consecutive_failures seeded once the worker started
    const char* counter;  // the JSON counter that becomes 1
    const char* status;
    const char* event;
    const char* payload_part;
    bool gave_up;
  };
  // Two kinds of ending are told apart. A clean exit without closing the task blocks it at once,
  // with no retry. A crash puts it back to 'ready' until the count reaches five: 0 + 1 allows a
  // retry, while 4 + 1 gives up.
  const Case cases[] = {
      {"clean exit without closing", claude::finish("all done, honest"), 0, "protocol_violations", "blocked",
       "protocol_violation", "\"reason\":\"clean exit without board_complete\"", true},
      {"crash", claude::crash(), 0, "crashed", "ready", "crashed", "\"pid\":", false},
      {"fifth crash", claude::crash(), 4, "crashed", "blocked", "gave_up",
       "{\"reason\":\"5 consecutive reclaims (crashed)\"}", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "t_case" + std::to_string(n++);
    // The single crash leaves its task 'ready', and the next start would pick that one up too.
    // Closing the old tasks first keeps the number of starts at one.
    project_.exec("UPDATE tasks SET status = 'done' WHERE status != 'done'");
    ready(id);
    // Clears the records of the case before; otherwise the wait in start_worker could be satisfied
    // by an old one.
    claude_.reset();
    claude_.plan({{"worker", c.action}});
    const long long pid = start_worker(id);
    // A start resets the count; earlier failures are seeded after it.
    project_.exec("UPDATE tasks SET consecutive_failures = " + std::to_string(c.failures_before) + " WHERE id = '" +
                  id + "'");
    // The tick has to find the process dead. If it were still running there would be no ending to
    // judge.
    ASSERT_TRUE(wait_gone(pid));
    json report = dispatch_json();  // no spawning: only the bookkeeping steps
    EXPECT_EQ(report.value(c.counter, 0), 1) << report.dump();
    EXPECT_EQ(report.value("gave_up", 0), c.gave_up ? 1 : 0) << report.dump();
    EXPECT_EQ(task(id, "status"), c.status);
    EXPECT_NE(last_event(id, c.event).find(c.payload_part), std::string::npos) << last_event(id, c.event);
    // The claim is released whether the task goes back to 'ready' or is blocked, so a retry is not
    // held up by the dead worker's lock.
    EXPECT_EQ(task(id, "claim_lock"), "NULL");
  }
}

// The task may run for one second and its worker ignores SIGTERM, so the tick has to go on to
// SIGKILL by itself.
TEST_F(BoardDispatch, AWorkerPastItsTimeIsStoppedEvenWhenItIgnoresTerm) {
  ready("t_slow", ", max_runtime_seconds", ", 1");
  claude_.plan({{"worker", claude::hang(true)}});
  const long long pid = start_worker("t_slow");
  ASSERT_GT(pid, 0);
  // The wait is past the cap of 1 s even if a full second were lost to rounding.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // Checks that the worker outlived its cap, so that its later end can be put down to the tick.
  ASSERT_FALSE(process_gone(pid));
  const auto started = std::chrono::steady_clock::now();
  // The tick waits out the grace period itself, which is why the measured time shows that the
  // worker was given the chance to stop.
  json report = dispatch_json();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(report.value("timed_out", 0), 1) << report.dump();
  EXPECT_TRUE(wait_gone(pid, std::chrono::seconds(3)));
  EXPECT_GE(took, std::chrono::milliseconds(4500));  // SIGTERM ignored: SIGKILL after the grace
  // Running out of time blocks the task at once, unlike a first crash, which leads to a retry.
  EXPECT_EQ(task("t_slow", "status"), "blocked");
  EXPECT_EQ(project_.one("SELECT outcome || ' | ' || error FROM task_runs WHERE task_id = 't_slow'"),
            "timed_out | runtime cap 1s exceeded");
}

TEST_F(BoardDispatch, AWorkerThatSpendsPastItsCapIsStopped) {
  ready("t_spend", ", budget_usd_cap", ", 1.0");
  json action = claude::spend(100, 2.5);
  // The worker reports its spending and then stays alive, so it has to be stopped by the tick and
  // cannot simply end first.
  action["hang"] = true;
  claude_.plan({{"worker", action}});
  const long long pid = start_worker("t_spend");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The tick judges the recorded spending, so the report must have finished first. The loop ends
  // after ten seconds at the latest, and the assertion below then fails.
  while (claude_.verb_outcomes().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(claude_.verb_outcomes().size(), 1u);
  ASSERT_EQ(claude_.verb_outcomes()[0].value("exit", -1), 0) << claude_.verb_outcomes()[0].dump();
  json report = dispatch_json();
  EXPECT_EQ(report.value("budget_exceeded", 0), 1) << report.dump();
  EXPECT_EQ(task("t_spend", "status"), "blocked");
  // The cap is compared with the sum used, 2.5 against 1.0. The event payload writes the cap as
  // 1.0, while the run's error text writes it as 1.
  EXPECT_EQ(last_event("t_spend", "budget_exceeded"), "{\"cap\":1.0,\"kind\":\"usd\",\"used\":2.5}");
  EXPECT_EQ(project_.one("SELECT outcome || ' | ' || error FROM task_runs WHERE task_id = 't_spend'"),
            "budget_exceeded | usd cap 1 exceeded (used 2.5)");
  EXPECT_TRUE(wait_gone(pid));
}

TEST_F(BoardDispatch, ADryRunPromotesWithoutClaiming) {
  project_.exec("INSERT INTO tasks (id, title, status) VALUES ('t_parent', 'P', 'done'), ('t_child', 'C', 'todo');"
                "INSERT INTO task_links (parent_id, child_id) VALUES ('t_parent', 't_child');");
  // The environment would allow a real start, so the missing worker is the effect of --dry-run
  // alone. Promotion is still written to the database, as the child's status and event show.
  RunResult r = dispatch({"--dry-run"}, spawning());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "dispatch_tick (dry-run):");
  EXPECT_NE(r.out.find("  promoted        = 1\n"), std::string::npos) << r.out;
  // The text form leaves this counter out; the JSON below has it.
  EXPECT_EQ(r.out.find("protocol_violations"), std::string::npos);
  EXPECT_EQ(task("t_child", "status"), "ready");
  EXPECT_EQ(event_kinds("t_child"), (std::vector<std::string>{"promoted"}));
  EXPECT_TRUE(claude_.records().empty());

  // The first dry run has already made the child 'ready', so this one promotes nothing and every
  // counter is 0.
  RunResult js = dispatch({"--dry-run", "--json"}, spawning());
  EXPECT_EQ(nlohmann::ordered_json::parse(js.out).dump(),
            "{\"reclaimed\":0,\"crashed\":0,\"protocol_violations\":0,\"timed_out\":0,\"budget_exceeded\":0,"
            "\"promoted\":0,\"spawned\":0,\"spawn_failed\":0,\"gave_up\":0}");
}

// The two ceilings treat the task differently. A full concurrency ceiling leaves it 'ready' for a
// later tick, while a used-up daily cap blocks it and records that in a run.
TEST_F(BoardDispatch, TheCeilingsHoldStarts) {
  struct Case {
    const char* name;
    Env env;
    const char* err_line;
    const char* status;
  };
  const Case cases[] = {
      {"no room under the concurrency ceiling", {{"ORV_BOARD_MAX_CONCURRENT", "0"}},
       "[board::dispatcher] WARN: ready_count=1 but 0 spawned this tick", "ready"},
      {"a daily cap of 0", {{"ORV_BOARD_MAX_SPAWNS_PER_DAY", "0"}},
       "[board.dispatcher] daily spawn cap 0 reached; blocked task t_cap1", "blocked"},
  };
  int n = 0;
  claude_.plan({{"worker", claude::complete()}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "t_cap" + std::to_string(n++);
    // The first case leaves its task 'ready'. Closing it keeps the ready count at one, so each
    // case judges its own task.
    project_.exec("UPDATE tasks SET status = 'done' WHERE status = 'ready'");
    ready(id);
    RunResult r = dispatch({}, spawning(c.env));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(c.err_line), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("  spawned         = 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(task(id, "status"), c.status);
    // Neither ceiling may leave a claim behind, or the task would look taken with no worker on it.
    EXPECT_EQ(task(id, "claim_lock"), "NULL");
  }
  EXPECT_TRUE(claude_.records("worker").empty());
  // The run exists although no worker ever started; it keeps the reason for the block in the
  // task's history.
  EXPECT_EQ(project_.one("SELECT outcome FROM task_runs WHERE task_id = 't_cap1'"), "blocked");
  // The cap of --max holds whatever the concurrency ceiling allows.
  for (const char* id : {"t_m1", "t_m2", "t_m3"}) ready(id);
  // Three tasks are ready and nine may run at once, so the two starts come from --max. The
  // placeholder setting stands in for real workers here.
  RunResult r = dispatch({"--max", "2"}, {{"ORV_BOARD_PLACEHOLDER_SPAWN", "1"}, {"ORV_BOARD_MAX_CONCURRENT", "9"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  spawned         = 2\n"), std::string::npos) << r.out;
  EXPECT_EQ(project_.one("SELECT count(*) FROM tasks WHERE status = 'running'"), "2");
  // Without --max, five per tick.
  for (const char* id : {"t_n1", "t_n2", "t_n3", "t_n4", "t_n5", "t_n6"}) ready(id);
  // Six new tasks join the one left over from the step before. Seven are ready and the ceiling is
  // 20, so the default of five is what holds.
  r = dispatch({}, {{"ORV_BOARD_PLACEHOLDER_SPAWN", "1"}, {"ORV_BOARD_MAX_CONCURRENT", "20"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  spawned         = 5\n"), std::string::npos) << r.out;
}

// A pass that finds its lock taken must wait and then do its work, not give up or fail. Each verb
// has its own lock file, so each is tried with its own.
TEST_F(BoardDispatch, EachPassWaitsForTheOneHoldingItsLock) {
  struct Case {
    const char* verb;
    const char* lock_file;
  };
  for (const Case& c : {Case{"dispatch", "board.db.dispatch.lock"}, Case{"notifier", "board.db.notifier.lock"}}) {
    SCOPED_TRACE(c.verb);
    // A timeout of zero takes the lock at once or fails, so the test never waits here for somebody
    // else.
    auto held = util::lock_exclusively(project_.dir() / c.lock_file, std::chrono::milliseconds(0));
    ASSERT_TRUE(held) << held.error().chain();
    // The lambda uses the held lock by reference, so the thread must be joined before the lock
    // goes out of scope at the end of the loop body.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      held->release();
    });
    const auto started = std::chrono::steady_clock::now();
    RunResult r = project_.board({c.verb});
    const auto took = std::chrono::steady_clock::now() - started;
    release.join();
    EXPECT_EQ(r.code, 0) << r.err;
    // The lock is released after 800 ms, but the clock starts slightly after the thread does. The
    // 50 ms of slack covers that gap.
    EXPECT_GE(took, std::chrono::milliseconds(750));
  }
}

// A missing orv-core.db is normal and passes in silence. One that exists but cannot be read gives
// a single warning, and the tick still succeeds.
TEST_F(BoardDispatch, TheCoreDatabaseIsOptionalAndABrokenOneIsSaidOnce) {
  ready("t_p");
  fs::remove(project_.dir() / "orv-core.db");
  RunResult quiet = dispatch({"--dry-run"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  // The file exists and has content, but its first bytes are not an SQLite header, so it is
  // rejected as a database.
  std::ofstream(project_.dir() / "orv-core.db") << std::string(4096, 'x');
  RunResult loud = dispatch({"--dry-run"});
  EXPECT_EQ(loud.code, 0) << loud.err;
  const std::string line = "[board.dispatch] could not open orv-core.db for JWT mint: ";
  const auto at = loud.err.find(line);
  EXPECT_NE(at, std::string::npos) << loud.err;
  // The second search starts just past the first match, so it fails the test if the warning is
  // repeated.
  EXPECT_EQ(loud.err.find(line, at + 1), std::string::npos) << loud.err;
}

TEST_F(BoardDispatch, WithoutBoardDbTheTicksDoNothing) {
  fs::remove(project_.board_path());
  // The three verbs share the same refusal, which names the full path and the command that creates
  // the file.
  for (const char* verb : {"dispatch", "notifier", "status"}) {
    RunResult r = project_.board({verb});
    EXPECT_EQ(r.code, 1) << verb;
    EXPECT_NE(r.err.find("board.db not found at " + project_.board_path().string() +
                         "; run `./do board migrate --init` first"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Opening a missing file with SQLite's defaults would create it empty. This check makes sure
  // that none of the verbs does so.
  EXPECT_FALSE(fs::exists(project_.board_path()));
}

TEST_F(BoardDispatch, StatusShowsTheSwitchesAndTodaysStarts) {
  struct Case {
    Env env;
    const char* real;
    const char* paused;
    const char* cap;
  };
  // The switches are read by different rules. Real spawn ignores case and outer spaces, so " Yes "
  // is on; pause takes "1" and "True" but neither "yes" nor "1 ". A cap of "+7" is 7, while "-1"
  // and "abc" fall back to 10. The last case shows that ORV_STACK can keep real spawn off.
  const Case cases[] = {
      {{}, "OFF", "no", "10"},
      {{{"ORV_BOARD_REAL_SPAWN", " Yes "}, {"ORV_BOARD_PAUSE", "True"}, {"ORV_BOARD_MAX_SPAWNS_PER_DAY", "+7"}},
       "ON", "YES", "7"},
      {{{"ORV_BOARD_PAUSE", "yes"}, {"ORV_BOARD_MAX_SPAWNS_PER_DAY", "-1"}}, "OFF", "no", "10"},
      {{{"ORV_BOARD_PAUSE", "1 "}, {"ORV_BOARD_MAX_SPAWNS_PER_DAY", "abc"}}, "OFF", "no", "10"},
      {{{"ORV_BOARD_PAUSE", "1"}, {"ORV_BOARD_MAX_SPAWNS_PER_DAY", ""}}, "OFF", "YES", "10"},
      {{{"ORV_BOARD_REAL_SPAWN", "1"}, {"ORV_STACK", " brand "}}, "OFF", "no", "10"},
  };
  for (const auto& c : cases) {
    RunResult r = project_.board({"status"}, RunOptions{.env = c.env});
    ASSERT_EQ(r.code, 0) << r.err;
    // Each line names its variable, so the output also tells the reader which setting to change.
    EXPECT_EQ(r.out, std::string("orv-board dispatcher status:\n") + "  real_spawn:   " + c.real +
                         " (env ORV_BOARD_REAL_SPAWN)\n" + "  paused:       " + c.paused +
                         " (env ORV_BOARD_PAUSE)\n" + "  spawns today: 0/" + c.cap +
                         " (env ORV_BOARD_MAX_SPAWNS_PER_DAY)\n");
  }
  // Today's counter, under today's UTC date; another day's does not count.
  project_.exec("INSERT INTO board_metadata (key, value) VALUES ('spawns_' || date('now'), '4'), "
                "('spawns_2001-01-01', '9')");
  // The counter's key ends in the UTC date, so the count starts again with a new day without any
  // reset. The 4 stored for today counts; the 9 under the old date does not.
  RunResult r = project_.board({"status"});
  EXPECT_NE(r.out.find("  spawns today: 4/10 (env"), std::string::npos) << r.out;
}

TEST_F(BoardDispatch, AssigneesListsOnlyWorkInFlight) {
  RunResult none = project_.board({"assignees"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "(no in-flight assignees)\n");
  project_.exec(
      "INSERT INTO tasks (id, title, status, assignee) VALUES "
      "('t1', 'a', 'ready', 'zoe'), ('t2', 'b', 'running', 'zoe'), ('t3', 'c', 'pending_approval', "
      "'a-very-long-assignee-name'), ('t4', 'd', 'todo', 'bob'), ('t5', 'e', 'blocked', 'bob'), "
      "('t6', 'f', 'done', 'bob'), ('t7', 'g', 'triage', 'bob'), ('t8', 'h', 'ready', NULL)");
  RunResult text = project_.board({"assignees"});
  // Names are padded to a fixed width, and a longer one is printed in full and pushes its count to
  // the right. Zoe's 2 is one ready task plus one running.
  EXPECT_EQ(text.out,
            "a-very-long-assignee-name in_flight=1\n"
            "zoe                  in_flight=2\n");
  RunResult js = project_.board({"assignees", "--json"});
  EXPECT_EQ(nlohmann::ordered_json::parse(js.out).dump(),
            "[{\"name\":\"a-very-long-assignee-name\",\"in_flight\":1},{\"name\":\"zoe\",\"in_flight\":2}]");
}

// A fresh project has no subscriptions, so the pass succeeds with zeros in every line; having
// nothing to send is not an error.
TEST_F(BoardDispatch, TheNotifierVerbPrintsItsCounts) {
  RunResult text = project_.board({"notifier"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out,
            "notifier_tick:\n"
            "  subs_checked   = 0\n"
            "  messages_sent  = 0\n"
            "  send_failures  = 0\n"
            "  pruned_subs    = 0\n");
  RunResult js = project_.board({"notifier", "--json"});
  // Parsing into ordered_json and dumping again removes the whitespace but keeps the member order,
  // so the order is checked too.
  EXPECT_EQ(nlohmann::ordered_json::parse(js.out).dump(),
            "{\"subs_checked\":0,\"messages_sent\":0,\"send_failures\":0,\"pruned_subs\":0}");
}

}  // namespace
}  // namespace orv::testing
