// `skill propose` through the built binary in a temporary project: a real
// orv-core.db whose catalogue registers the stdio fixture server, the
// gateway.db fixture of recorded turns and the tiny embedding model. Batch
// mining (the draft, its marks, the dry run, the repeat, no gateway file),
// `--from-drafts` and the proposed automations it stores disabled, and the
// scheduler's "skill propose" job.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "automations/run_due.h"
#include "automations/select_due.h"
#include "records/mcp_catalogue.h"
#include "scheduler/tick.h"
#include "support/gateway_trajectories.h"
#include "support/orv_binary.h"
#include "support/scoped_env.h"
#include "support/scripted_embedder.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// A search whose query is `query`, then the events of the week: two
// catalogue tools, the first one list-shaped.
std::string search_then_events(const std::string& query) {
  // The search step carries no "ok" key while the events step has ok true, and the draft test
  // still counts both as steps. Since "channel" is the same in each call and "query" comes from
  // the caller, the query is the one argument that can differ between asks.
  return json::array({{{"server", "fx"}, {"tool", "search_messages"}, {"args", {{"query", query}, {"channel", "ops"}}}},
                      {{"server", "fx"}, {"tool", "list_events"}, {"args", {{"range", "week"}}}, {"ok", true}}})
      .dump();
}

// Splits at newlines without adding an empty entry for a final newline, so out.back() is the last
// printed line: "a\nb\n" gives "a" and "b". An empty text gives an empty list.
Strings lines_of(const std::string& text) {
  Strings lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    // Without a further newline, end is npos and the count becomes huge; substr cuts it to the
    // rest of the text.
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Holds one project folder, from the base fixture, with its database and a separate folder for the
// embedding model. A test fills gateway_ first, since ask() and mark() both work on that path,
// then runs the binary and compares its report with the rows and files left behind.
class SkillMiningE2E : public ServersDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp would merely return from it; the wrapper makes this
    // SetUp stop too, before db_ is used.
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    // The id returned for the server row ties the tool list below to "fx", the server name used in
    // the recorded steps.
    const std::int64_t id = add("fx", "node", {kFixture, "--proposer-tools"});
    std::vector<records::Tool> tools;
    for (const char* tool : {"list_events", "search_messages", "send_message", "feed_updates"})
      tools.push_back(records::Tool{tool, std::nullopt, json{{"type", "object"}}});
    ASSERT_TRUE(db_->replace_server_tools(id, tools));
    // Puts the model where the child process is told to look through ORV_MODEL_CACHE_DIR, so
    // embedding needs no download.
    place_catalog_model(models_.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
  }
  // Runs the binary with the project as its setting. The variables go to the child process alone,
  // so the environment of the test process stays as it was.
  RunResult orv(std::vector<std::string> args) {
    RunOptions options = in_project(dir_.path());
    options.env.emplace_back("ORV_SKILL_PROPOSER_NO_LLM", "1");
    options.env.emplace_back("ORT_DYLIB_PATH", ort_library().string());
    options.env.emplace_back("ORV_MODEL_CACHE_DIR", models_.path().string());
    options.env.emplace_back("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");  // nothing may be fetched
    options.env.emplace_back("ORV_MEMORY_EMBED_MODEL", "minilm");
    return run_orv(args, options);
  }
  // Puts "skill propose" before the extra arguments, so callers pass flags alone.
  RunResult propose(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"skill", "propose"};
    args.insert(args.end(), extra.begin(), extra.end());
    return orv(args);
  }
  // One recorded turn that the miner selects unless the caller changes it.
  std::int64_t ask(const std::string& text, const std::string& query, TrajectoryRow row = {}) {
    // The text replaces whatever excerpt the row held, whereas the fields below are filled in just
    // where the caller left them at their default. A test can therefore break one condition and
    // keep the rest valid.
    row.prompt_excerpt = text;
    // "[]" is taken as "not set", so a caller cannot record a turn with an empty step list through
    // this helper.
    if (row.steps_json == "[]") row.steps_json = search_then_events(query);
    if (!row.steps_shape_hash) row.steps_shape_hash = "3f2a9c1d7e5b4a60";
    if (!row.step_count) row.step_count = 4;
    if (!row.outcome) row.outcome = "success";
    // Turns without a time of their own share this one, so the rows differ by id and not by age.
    if (!row.created_at) row.created_at = "2025-03-01 08:00:00";
    return add_trajectory(gateway_, row);
  }
  // Three similar asks (one qualifying by its workaround, not its length),
  // and asks the selection or the wrapper rules leave out.
  void three_asks_and_the_left_out() {
    gateway_ = make_trajectory_gateway(dir_.path());
    // A braced list is evaluated from left to right, so the rows are inserted in the order
    // written. The dry-run test relies on that when it spells out the ids.
    members_ = {ask("find messages about deploys and upcoming events", "deploy failed"),
                ask("find messages about outages and upcoming events", "outage"),
                ask("find messages about releases and upcoming events", "release notes",
                    TrajectoryRow{.step_count = 1, .had_workaround = 1})};
    const std::string same = "find messages about invoices and upcoming events";
    // These asks share one sentence that closely resembles the members', so what keeps them out is
    // the changed column or wrapper and not a lack of similarity. Tests use two by position: index
    // 3 is the three-step ask and index 4 the one already marked, so new entries belong at the
    // end.
    left_out_ = {ask(same, "a", TrajectoryRow{.outcome = "failure"}),
                 ask(same, "b", TrajectoryRow{.outcome = "abandoned"}),
                 ask(same, "c", TrajectoryRow{.user_signal = "corrected"}),
                 ask(same, "d", TrajectoryRow{.step_count = 3}),
                 ask(same, "e", TrajectoryRow{.proposed_skill = "auto-earlier-1"}),
                 ask("<context>" + same + "</context>", "f"),
                 ask("[orv] " + same, "g"),
                 ask(same, "h", TrajectoryRow{.conversation_id = "cli:session"}),
                 ask(same, "i", TrajectoryRow{.steps_json = "not json"})};
  }
  // An unmarked turn reads back as the text "NULL", which is what the tests compare with.
  std::string mark(std::int64_t id) { return trajectory_column(gateway_, id, "proposed_skill"); }

  TempDir models_;
  fs::path gateway_;
  std::vector<std::int64_t> members_, left_out_;
};

TEST_F(SkillMiningE2E, ThreeSimilarAsksProposeOneDraftAndMarkThem) {
  three_asks_and_the_left_out();
  RunResult r = propose();
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const Strings out = lines_of(r.out);
  ASSERT_FALSE(out.empty()) << r.out;
  std::smatch head;
  // The name ends in a part the test does not fix, so it is captured here and reused for the file
  // paths, the marks and the registry row. The counts are fixed: two steps in each ask and three
  // members.
  ASSERT_TRUE(std::regex_match(out.front(), head,
                               std::regex("✅ Proposed DRAFT skill '(auto-[a-z0-9-]+)' \\(2 steps, 3x recurring\\)\\.")))
      << r.out;
  const std::string name = head[1];
  // The channel stays "ops" every time; only the query varies.
  EXPECT_NE(std::find(out.begin(), out.end(),
                      "   topic  : fx.search_messages.query parameterized to {{TOPIC}} (per-request value)"),
            out.end())
      << r.out;
  EXPECT_NE(std::find(out.begin(), out.end(), "   file   : skills/autonomous/" + name + "/SKILL.md"), out.end())
      << r.out;
  EXPECT_EQ(out.back(), "   state  : draft (is_active=0, no routing) — run `orv-core skill verify " + name + "` next.")
      << r.out;

  for (std::int64_t id : members_) EXPECT_EQ(mark(id), name) << id;
  // Compares with the new name and not with "NULL", because one of these rows carried a mark
  // before the run.
  for (std::int64_t id : left_out_) EXPECT_NE(mark(id), name) << id;
  EXPECT_EQ(mark(left_out_[4]), "auto-earlier-1");
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "skills" / "autonomous" / name / "SKILL.md"));
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "skills" / "autonomous" / name / "actions.json"));
  // Joining the columns with '|' lets one comparison cover state, activity and origin together.
  EXPECT_EQ(one(*db_, "SELECT lifecycle_state || '|' || is_active || '|' || origin FROM skills_registry WHERE name = '" +
                          name + "'"),
            "draft|0|autonomous");

  // The marked asks are not mined again.
  r = propose();
  EXPECT_EQ(r.code, 0) << r.err;
  // With the three members marked, too few unmarked asks remain that meet the printed limits of 4
  // steps and 2 recurrences; this is a normal outcome, so the exit code stays 0.
  EXPECT_EQ(r.out, "No skill-worthy recurring intent (min_steps=4, min_recurrence=2).\n");
}

TEST_F(SkillMiningE2E, TheDryRunReportsAndWritesOrMarksNothing) {
  three_asks_and_the_left_out();
  const RunResult r = propose({"--dry-run"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("── skill propose (dry-run) ──\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("(dry-run — nothing written. Re-run without --dry-run to create the draft.)\n")) << r.out;
  // The marks must stay unset, or the dry run would use up the asks and a real run after it would
  // find nothing to propose.
  for (std::int64_t id : members_) EXPECT_EQ(mark(id), "NULL") << id;
  EXPECT_FALSE(fs::exists(dir_.path() / "skills" / "autonomous"));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM skills_registry WHERE origin = 'autonomous'"), "0");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM automations"), "0");

  // A lower minimum length lets the three-step ask in: four recur, so a
  // recurrence of 4 is met and one of 5 is not.
  const RunResult four = propose({"--dry-run", "--min-steps", "3", "--min-recurrence", "4"});
  ASSERT_EQ(four.code, 0) << four.err;
  // The three-step ask was inserted after the members, so its id comes last in the expected list.
  const std::string ids = std::to_string(members_[0]) + ", " + std::to_string(members_[1]) + ", " +
                          std::to_string(members_[2]) + ", " + std::to_string(left_out_[3]);
  // Every member has two replayable steps, so the newest stands for them.
  EXPECT_NE(four.out.find("source intent: \"find messages about invoices and upcoming events\" "
                          "(4 recurring trajectories: [" + ids + "])"),
            std::string::npos)
      << four.out;
  // This run has no --dry-run flag, so it could write. It leaves the marks alone because four
  // recurring asks fall short of five.
  const RunResult five = propose({"--min-steps", "3", "--min-recurrence", "5"});
  EXPECT_EQ(five.code, 0) << five.err;
  EXPECT_EQ(five.out, "No skill-worthy recurring intent (min_steps=3, min_recurrence=5).\n");
  for (std::int64_t id : members_) EXPECT_EQ(mark(id), "NULL") << id;
}

TEST_F(SkillMiningE2E, WithoutAGatewayFileItOnlySaysSo) {
  const RunResult r = propose();
  EXPECT_EQ(r.code, 0) << r.err;
  const fs::path path = dir_.path() / "MCP-servers" / "orv-console" / "gateway.db";
  EXPECT_EQ(r.out, "No gateway.db at " + path.string() + " — no trajectories to mine.\n");
  EXPECT_EQ(r.err, "");
  // Looking for the file must not create it or its folders.
  EXPECT_FALSE(fs::exists(dir_.path() / "MCP-servers"));
}

// --- Proposed automations from the drafts ---

TEST_F(SkillMiningE2E, FromDraftsProposesDisabledAutomationsOnceThatTheEngineDoesNotRun) {
  // Builds a draft by hand: the two skill files plus an inactive registry row. The stored
  // file_path is relative to skills/, while the files are written relative to the project. Names
  // are pasted into the SQL, so they must hold no single quote.
  auto draft = [&](const std::string& name, const std::string& actions) {
    dir_.write("skills/autonomous/" + name + "/SKILL.md", "---\nname: " + name + "\n---\n# draft\n");
    dir_.write("skills/autonomous/" + name + "/actions.json", actions);
    exec(*db_, "INSERT INTO skills_registry (name, description, file_path, origin, lifecycle_state, is_active) VALUES ('" +
                   name + "', 'Catches up: the feed', 'autonomous/" + name + "/SKILL.md', 'autonomous', 'draft', 0)");
  };
  // Starts with a feed call, which can become the trigger, and the message call after it becomes
  // the action. The {{SLOT_TO}} placeholder must reach the stored action unchanged.
  draft("auto-feed-catch-up-1a2b",
        R"({"initial_steps":[{"server":"fx","tool":"feed_updates","args":{"limit":5}},)"
        R"({"server":"fx","tool":"send_message","args":{"to":"{{SLOT_TO}}"}}]})");
  // Starts with a sending call, so there is no list to watch; this draft must yield no automation
  // and no line in the report.
  draft("auto-send-note-3c4d", R"({"initial_steps":[{"server":"fx","tool":"send_message","args":{}}]})");

  RunResult r = propose({"--from-drafts"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "✅ proposed automation 'auto-feed-catch-up-1a2b' (disabled, from the draft skill): when fx.feed_updates "
            "has new items → fx.send_message\n");
  // In SQLite, joining a NULL makes the whole text NULL, so notify_json is tested with IS NULL,
  // which yields 1. The tail 0|60|1|5|0|1 reads: disabled, every 60 minutes, posted to chat, 5
  // events a run, 0 runs, no notify setting.
  EXPECT_EQ(texts(*db_, "SELECT name || '|' || description || '|' || trigger_json || '|' || actions_json || '|' || "
                        "state_json || '|' || enabled || '|' || interval_minutes || '|' || post_to_chat || '|' || "
                        "max_events_per_run || '|' || run_count || '|' || (notify_json IS NULL) FROM automations"),
            (Strings{"auto-feed-catch-up-1a2b|Proposed from 1 of your chats: Catches up: the feed|"
                     R"({"args":{"limit":5},"integration":"fx","tool":"feed_updates"}|)"
                     R"([{"args":{"to":"{{SLOT_TO}}"},"integration":"fx","tool":"send_message"}]|)"
                     R"({"last_seen_ids":[],"proposed_from":[],"proposed_skill":"auto-feed-catch-up-1a2b"}|)"
                     "0|60|1|5|0|1"}));
  // The time depends on the clock, so just its shape is checked.
  EXPECT_TRUE(std::regex_match(one(*db_, "SELECT created_at FROM automations"),
                               std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}")));

  // The existing automation is found by its name, so repeating the command skips it and adds no
  // second row.
  r = propose({"--from-drafts"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "   'auto-feed-catch-up-1a2b' already exists — skipped\n"
            "No draft starts with a list-shaped call — nothing to propose.\n");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM automations"), "1");

  // The engine reads the row as written and, as it is disabled, runs nothing.
  const auto id = std::stoll(one(*db_, "SELECT id FROM automations"));
  const auto now = std::chrono::system_clock::now();
  // Without an id, the disabled row is left out; with its id, the same call further down returns
  // it. That shows the row can be loaded and is held back by its enabled flag, not by being
  // unreadable.
  auto due = automations::select_due(*db_, now, std::nullopt);
  ASSERT_TRUE(due) << due.error().chain();
  EXPECT_TRUE(due->empty());
  auto loaded = automations::select_due(*db_, now, id);
  ASSERT_TRUE(loaded) << loaded.error().chain();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front().name, "auto-feed-catch-up-1a2b");
  EXPECT_EQ(loaded->front().interval_minutes, 60);
  EXPECT_EQ(loaded->front().post_to_chat, 1);
  EXPECT_EQ(loaded->front().max_events_per_run, 5);
  EXPECT_EQ(loaded->front().notify_json, std::nullopt);
  // The program path does not exist, and the call still succeeds with 0 runs because no automation
  // is due and nothing has to be started.
  auto ran = automations::run_due(*db_, dir_.path() / "no-such-program", dir_.path());
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(*ran, 0u);
  EXPECT_EQ(one(*db_, "SELECT run_count || '|' || enabled FROM automations"), "0|0");
}

// --- The scheduler's job ---

// In process, as the worker's tick runs it: the project folder is the
// working folder (so the draft goes to its skills/) and a scripted model
// embeds the asks.
TEST_F(SkillMiningE2E, AScheduledSkillProposeRecordsASkillProposeRunWithTheReportsFirstLine) {
  // The tick runs inside this process, so settings go into its own environment instead of into a
  // child's options.
  EnvGuard env;
  dir_.write("memory.toml", "");
  env.set("ORV_MEMORY_ROOT", dir_.path().c_str());
  env.set("ORV_SKILL_PROPOSER_NO_LLM", "1");
  env.set("ORV_TZ", "Europe/London");
  // Clears values the surrounding shell may have set, so limits and debug output do not depend on
  // the machine.
  for (const char* name : {"DEBUG", "ORV_SCHEDULER_MAX_RUNS_PER_DAY", "ORV_MAX_PROCESSES",
                           "ORV_SCHEDULER_TASK_TIMEOUT_SECS"})
    env.set(name, nullptr);
  env.set("ORV_SCHEDULER_USE_PLANNING", "0");
  fs::create_directories(dir_.path() / "skills");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_.path());
  // Undoes the process-wide changes in its destructor, so they are also undone when an ASSERT
  // returns early. It runs before the fixture's members are destroyed, so the process has left the
  // temporary folder by the time that folder goes away.
  struct Restore {
    fs::path cwd;
    ~Restore() {
      std::error_code ec;
      // The error_code form does not throw on a file system error, which matters in a destructor.
      fs::current_path(cwd, ec);
      reset_embedder();
    }
  } restore{old_cwd};

  gateway_ = make_trajectory_gateway(dir_.path());
  const std::vector<std::string> asks = {"find messages about deploys and upcoming events",
                                         "find messages about outages and upcoming events"};
  // The two vectors point almost the same way: their cosine is 0.9 / sqrt(0.82), about 0.994. The
  // asks therefore count as similar without a real model.
  use_scripted_embedder({{asks[0], {1, 0}}, {asks[1], {0.9f, 0.1f}}}, 2);
  members_ = {ask(asks[0], "deploy failed"), ask(asks[1], "outage")};

  // The task has no earlier run, so the first tick finds it due, and the payload text is what
  // selects the proposer job.
  exec(*db_, "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload_type, payload) VALUES "
             "('skill-proposer', '1d', 'every', 'query', 'skill propose')");
  const std::string id = one(*db_, "SELECT max(id) FROM scheduled_tasks");
  scheduler::TickSeams seams;
  // Reports no running processes or sessions, so whatever else runs on the machine cannot hold the
  // task back.
  seams.running_instances = [] { return 0u; };
  seams.assistant_sessions = [] { return 0u; };
  // As the job runs in process, the missing program is not needed; the "in_process" value in the
  // run's meta confirms that path.
  auto ran = scheduler::tick(*db_, dir_.path(), dir_.path() / "no-such-program", seams);
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(*ran, 1u);
  EXPECT_EQ(texts(*db_, "SELECT task_id || '|' || status || '|' || ifnull(meta, '') FROM scheduled_task_runs"),
            (Strings{id + "|did_the_job|{\"in_process\":true,\"kind\":\"skill-propose\"}"}));
  // The name is read back from the first ask's mark, and the second ask must carry the same one,
  // since a single draft covers both.
  const std::string name = mark(members_[0]);
  ASSERT_TRUE(name.starts_with("auto-")) << name;
  EXPECT_EQ(mark(members_[1]), name);
  // The run keeps the first line of the report.
  EXPECT_EQ(texts(*db_, "SELECT message FROM work_logs"),
            (Strings{"[scheduler] Ran task \"skill-proposer\" (task_id:" + id + "): ok: ✅ Proposed DRAFT skill '" +
                     name + "' (2 steps, 2x recurring)."}));
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "skills" / "autonomous" / name / "SKILL.md"));
}

}  // namespace
}  // namespace orv::testing
