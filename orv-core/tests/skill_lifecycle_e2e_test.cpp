// The commands that steer self-made skills and the quality gate over them,
// through the built binary in a temporary project: what they print, their
// exit codes and "Error: " lines, and the rows they leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/gateway_trajectories.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Checks the commands that turn self-made skills on and off, list them and retire them, by
// comparing output with the rows left in orv-core.db. SetUp() opens that database before the first
// run, so the tables exist for add_skill() and add_route(), and db_ stays open to read what the
// binary wrote. audit() and state() condense those rows into short texts. QualityGate builds on
// this fixture and adds a gateway database holding the asks behind each skill.
class SkillLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = core();
    // The seeded keyword routes are not this test's.
    exec(*db_, "DELETE FROM intent_mappings");
  }
  // Both overloads end here, so the variable is set for every run of this fixture, including those
  // with their own options.
  RunResult orv(std::vector<std::string> args, RunOptions options) {
    options.env.emplace_back("ORV_SKILL_PROPOSER_NO_LLM", "1");
    return run_orv(args, options);
  }
  RunResult orv(std::vector<std::string> args) { return orv(std::move(args), in_project(dir_.path())); }
  db::DatabasePtr core() {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    EXPECT_TRUE(opened) << opened.error().chain();
    return *opened;
  }
  // A self-made skill with its folder under skills/autonomous/.
  void add_skill(const std::string& name, const std::string& state, bool active, const std::string& description,
                 const std::string& actions = R"({"initial_steps": []})") {
    // The skill exists twice, as files and as a registry row, because the commands use both. State
    // and activity are separate arguments, since a draft is inactive without being deprecated.
    // Names and descriptions are put into the SQL as they are and must contain no single quote.
    const fs::path file = dir_.write("skills/autonomous/" + name + "/SKILL.md",
                                     "---\nname: " + name + "\ndescription: " + description + "\n---\nbody\n");
    dir_.write("skills/autonomous/" + name + "/actions.json", actions);
    exec(*db_, "INSERT INTO skills_registry (name, description, file_path, directory_path, lifecycle_state, "
               "origin, is_active) VALUES ('" + name + "', '" + description + "', '" + file.string() + "', '" +
                   file.parent_path().string() + "', '" + state + "', 'autonomous', " + (active ? "1" : "0") + ")");
  }
  void add_route(const std::string& keyword, const std::string& skill, int priority) {
    // The tests use priority 40 for routes of the automatic kind and 80 for ones a person chose.
    exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES ('" +
                   keyword + "', 'orv-core', 'qc_load_skill', " + std::to_string(priority) +
                   ", '{\"skill_name\":\"" + skill + "\"}')");
  }
  Lines audit() {
    // The states may be NULL and are shown as the word NULL, so one missing state does not blank
    // the whole line. Ordering by id gives the entries in the order they were written.
    return texts(*db_, "SELECT skill_name || '|' || COALESCE(from_state, 'NULL') || '|' || "
                       "COALESCE(to_state, 'NULL') || '|' || actor || '|' || reason || '|' || detail "
                       "FROM skill_audit_log ORDER BY id");
  }
  std::string state(const std::string& name) {
    // Joins both values, as in 'trusted/1' or 'deprecated/0', so that a change to only one of them
    // is noticed.
    return one(*db_, "SELECT lifecycle_state || '/' || is_active FROM skills_registry WHERE name = '" + name + "'");
  }
  TempDir dir_;
  db::DatabasePtr db_;
};

// Covers the three shown states: trusted becomes 'on', draft 'waiting' and deprecated 'off'.
TEST_F(SkillLifecycle, MineListsWaitingOnAndOffAsCompactJson) {
  add_skill("auto-check-inbox-1a", "trusted", true, "Checks the inbox");
  add_skill("auto-book-desk-2b", "draft", false, "Books a desk");
  add_skill("auto-old-report-3c", "deprecated", false, "Old report");
  add_route("check inbox", "auto-check-inbox-1a", 40);
  add_route("my mail", "auto-check-inbox-1a", 80);
  // This row is not marked as autonomous, so it must stay out of the listing.
  exec(*db_, "INSERT INTO skills_registry (name, file_path) VALUES ('hand-made', 'skills/hand-made/SKILL.md')");

  const RunResult r = orv({"skill", "mine"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The label drops 'auto-' and the last part of the name: 'auto-check-inbox-1a' becomes 'check
  // inbox'. Triggers come with the highest priority first, so 'my mail' at 80 precedes 'check
  // inbox' at 40 although the alphabet says otherwise.
  EXPECT_EQ(r.out,
            R"([{"description":"Books a desk","label":"book desk","name":"auto-book-desk-2b","state":"waiting","triggers":[]},)"
            R"({"description":"Checks the inbox","label":"check inbox","name":"auto-check-inbox-1a","state":"on","triggers":["my mail","check inbox"]},)"
            R"({"description":"Old report","label":"old report","name":"auto-old-report-3c","state":"off","triggers":[]}])"
            "\n");

  // The hand-made row is still there, so the empty array also confirms that only self-made skills
  // are listed.
  exec(*db_, "DELETE FROM skills_registry WHERE origin = 'autonomous'");
  EXPECT_EQ(orv({"skill", "mine"}).out, "[]\n");
}

// Turning off is a no-op the second time, while deprecating runs in full each time.
TEST_F(SkillLifecycle, TurnOffAndDeprecateRemoveRoutesAtEveryPriority) {
  add_skill("auto-check-inbox-1a", "trusted", true, "Checks the inbox");
  // Its name differs from the other by one missing letter, so the checks on its route and state
  // show that only the named skill is touched.
  add_skill("auto-check-inbox-1", "trusted", true, "Another");
  add_route("check inbox", "auto-check-inbox-1a", 40);
  add_route("my mail", "auto-check-inbox-1a", 80);
  add_route("inbox one", "auto-check-inbox-1", 40);

  RunResult r = orv({"skill", "turn-off", "auto-check-inbox-1a", "--reason", "too noisy"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "✅ Turned off 'auto-check-inbox-1a'.\n");
  EXPECT_EQ(state("auto-check-inbox-1a"), "deprecated/0");
  // Both routes of the skill are gone, at 40 and at 80, and the neighbour's is the only one left.
  EXPECT_EQ(texts(*db_, "SELECT keyword FROM intent_mappings"), (Lines{"inbox one"}));

  r = orv({"skill", "turn-off", "auto-check-inbox-1a"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "'auto-check-inbox-1a' is already off.\n");
  // Two calls but one entry: the call that found the skill already off added nothing to the log.
  EXPECT_EQ(audit(), (Lines{"auto-check-inbox-1a|trusted|deprecated|user:cli|turned off|too noisy"}));

  // Deprecating goes through again on a deprecated skill.
  add_route("my mail", "auto-check-inbox-1a", 80);
  // The first pass has a route to remove and the second has none. Both print the same line and
  // each adds its own entry, from deprecated to deprecated.
  for (int i = 0; i < 2; ++i) {
    r = orv({"skill", "deprecate", "auto-check-inbox-1a"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "✅ Deprecated 'auto-check-inbox-1a' (is_active=0, routing removed).\n");
  }
  EXPECT_EQ(texts(*db_, "SELECT keyword FROM intent_mappings"), (Lines{"inbox one"}));
  EXPECT_EQ(audit(), (Lines{"auto-check-inbox-1a|trusted|deprecated|user:cli|turned off|too noisy",
                            "auto-check-inbox-1a|deprecated|deprecated|user:cli|deprecate|",
                            "auto-check-inbox-1a|deprecated|deprecated|user:cli|deprecate|"}));
  EXPECT_EQ(state("auto-check-inbox-1"), "trusted/1");
}

TEST_F(SkillLifecycle, MissingSkillsAndUnknownEventsExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  // Deprecating is the one command here that also prints to standard output when the skill is
  // missing. In the last case both the skill and the event are wrong, and the error names the
  // event, so that is checked first; the capital D shows that events must match exactly.
  const std::vector<Case> cases = {
      {{"skill", "turn-off", "ghost"}, "", "Error: no skill named 'ghost'\n"},
      {{"skill", "turn-on", "ghost"}, "", "Error: no skill named 'ghost'\n"},
      {{"skill", "deprecate", "ghost"}, "No skill named 'ghost'.\n", "Error: no skill named 'ghost'\n"},
      {{"skill", "offer-log", "ghost", "offered"}, "", "Error: no skill named 'ghost'\n"},
      {{"skill", "offer-log", "ghost", "Declined"},
       "",
       "Error: unknown offer event 'Declined' (offered|declined|accepted|ignored)\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = orv(c.args);
    EXPECT_EQ(r.code, 1) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  // None of the failed commands may leave an entry behind.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM skill_audit_log"), "0");
}

TEST_F(SkillLifecycle, OfferLogPrintsOkAndWritesTheDetail) {
  add_skill("auto-check-inbox-1a", "draft", false, "Checks the inbox");
  const RunResult r = orv({"skill", "offer-log", "auto-check-inbox-1a", "declined", "--detail", "not now"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  // An offer changes no state, so the draft appears on both sides of the entry. The event is
  // stored as the reason and --detail as the detail.
  EXPECT_EQ(audit(), (Lines{"auto-check-inbox-1a|draft|draft|user:text|declined offer|not now"}));
}

TEST_F(SkillLifecycle, TurnOnOfASkillThatNoLongerVerifiesEndsDeprecated) {
  // The step names a server this project does not have, which is what the verification has to trip
  // over.
  add_skill("auto-check-inbox-1a", "deprecated", false, "Checks the inbox",
            R"({"initial_steps": [{"server": "ghost-mail", "tool": "list_messages", "args": {}}]})");
  const RunResult r = orv({"skill", "turn-on", "auto-check-inbox-1a"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: it no longer checks out: ")) << r.err;
  EXPECT_NE(r.err.find("ghost-mail"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");  // the verification report goes nowhere
  // The skill passes through draft on its way, as the first audit entry below shows, but a failed
  // check must put it back to deprecated and inactive.
  EXPECT_EQ(state("auto-check-inbox-1a"), "deprecated/0");
  const Lines rows = audit();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), "auto-check-inbox-1a|deprecated|draft|user:cli|turned back on|");
  // The attempt stopped before promotion, so no entry may claim one.
  EXPECT_EQ(texts(*db_, "SELECT COUNT(*) FROM skill_audit_log WHERE reason = 'promote'"), (Lines{"0"}));
}

TEST_F(SkillLifecycle, SearchSemanticWithoutEmbeddingsSaysSo) {
  TempDir models;
  // The model is placed in a private cache folder and the hub address leads to a loopback port, so
  // the run depends on local files only.
  place_catalog_model(models.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
  RunOptions options = in_project(dir_.path());
  options.env.emplace_back("ORT_DYLIB_PATH", ort_library().string());
  options.env.emplace_back("ORV_MODEL_CACHE_DIR", models.path().string());
  options.env.emplace_back("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");  // nothing may be fetched
  options.env.emplace_back("ORV_MEMORY_EMBED_MODEL", "minilm");
  add_skill("auto-check-inbox-1a", "trusted", true, "Checks the inbox");

  RunResult r = orv({"skill", "search-semantic", "check my inbox"}, options);
  EXPECT_EQ(r.code, 0) << r.err;
  // An empty embedding table is answered with a hint and exit code 0, even though an active skill
  // exists.
  EXPECT_EQ(r.out, "No skill embeddings yet (promote a skill to embed it).\n");

  // A stored vector of no whole float scores 0 and is still listed.
  exec(*db_, "INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding) "
             "VALUES ('auto-check-inbox-1a', 'description', 'x', x'00')");
  r = orv({"skill", "search-semantic", "check my inbox", "--top-k", "3"}, options);
  EXPECT_EQ(r.code, 0) << r.err;
  // The heading gives the number of matches found, 1, and not the 3 asked for.
  EXPECT_EQ(r.out, "Top 1 semantic matches for: check my inbox\n  0.0000  auto-check-inbox-1a\n");
}


// Steps for the asks below. The first list has two calls to a mail server. The second has one such
// call and a cli step, and the gate still calls it a single tool call, so the cli step does not
// count.
constexpr const char* kTwoTools = R"([{"server":"mail","tool":"list"},{"server":"mail","tool":"read","ok":true}])";
constexpr const char* kOneTool = R"([{"server":"mail","tool":"list"},{"server":"cli","tool":"echo"}])";

// Asks behind three skills that are on and one that is off: a habit that
// stays, retries 5:59:59 apart, and the person's own skill that would fail.
class QualityGate : public SkillLifecycle {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp() would only end that function; the wrapper ends this one
    // too, before it uses db_.
    ASSERT_NO_FATAL_FAILURE(SkillLifecycle::SetUp());
    // Draft and candidate skills count as still on for the gate although is_active is 0. Only the
    // deprecated one falls outside, which leaves the 3 in the reports.
    add_skill("auto-habit-1a", "draft", false, "A habit");
    add_skill("auto-retry-2b", "candidate", false, "Retries");
    add_skill("auto-mine-3c", "trusted", true, "Promoted by hand");
    add_skill("auto-gone-4d", "deprecated", false, "Already off");
    add_route("retry this", "auto-retry-2b", 40);
    add_route("retry mine", "auto-retry-2b", 80);
    add_route("habit", "auto-habit-1a", 40);
    // Two skills get an embedding, so the test can tell removing the retired skill's own from
    // clearing the table.
    exec(*db_, "INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding) VALUES "
               "('auto-retry-2b', 'description', 'r', x'0000803f'), ('auto-habit-1a', 'description', 'h', x'0000803f')");
  }
  // The habit is found by its provenance's ids (its proposed_skill names
  // another skill), the others by proposed_skill.
  void add_asks(GatewayShape shape, const std::string& conversation) {
    gateway_ = make_trajectory_gateway(dir_.path(), shape);
    const std::string ask = "check my work inbox for new invoices";
    // Stores one ask with the shared text and conversation and returns its id, which the
    // provenance of the habit needs.
    auto row = [&](std::string at, const char* steps, std::optional<std::string> skill) {
      TrajectoryRow r;
      r.conversation_id = conversation;
      r.prompt_excerpt = ask;
      r.created_at = std::move(at);
      r.steps_json = steps;
      r.proposed_skill = std::move(skill);
      return add_trajectory(gateway_, r, shape);
    };
    // The asks are exactly 6 hours apart, 08:00 to 14:00, and that already counts as a habit. Only
    // the first uses two tools, and one such ask is enough to keep the skill.
    const auto first = row("2025-03-01 08:00:00", kTwoTools, "someone-else");
    const auto second = row("2025-03-01 14:00:00", kOneTool, std::nullopt);
    // The 'x' between the two ids is no number; it must be skipped without losing the id after it.
    exec(*db_, "UPDATE skills_registry SET provenance = '{\"trajectory_ids\": [" + std::to_string(first) + ", \"x\", " +
                   std::to_string(second) + "]}' WHERE name = 'auto-habit-1a'");
    // 08:00:00 to 13:59:59 is 5:59:59, one second short of 6 hours, so two asks with enough tools
    // still fail on time.
    row("2025-03-02 08:00:00", kTwoTools, "auto-retry-2b");
    row("2025-03-02 13:59:59", kTwoTools, "auto-retry-2b");
    // A day lies between these asks, so the time rule is met and the single tool call is what
    // fails.
    row("2025-03-03 08:00:00", kOneTool, "auto-mine-3c");
    row("2025-03-04 08:00:00", kOneTool, "auto-mine-3c");
    // The table exists only in some shapes. Where it does, this row marks the conversation as a
    // web one.
    if (shape.conversations) add_gateway_conversation(gateway_, conversation, "web");
  }
  fs::path gateway_;
};

TEST_F(QualityGate, ReportsThenRetiresWithoutTouchingFiles) {
  add_asks({}, "web:c1");
  const std::string skill_md = read_file(dir_.path() / "skills/autonomous/auto-retry-2b/SKILL.md");
  // These two lines are the same with and without --apply, so both runs share them. The trusted
  // skill is kept despite failing, because a person promoted it.
  const std::string lines =
      "  ✓ keep    auto-habit-1a (draft) — 2 real asks behind it\n"
      "  ! keep    auto-mine-3c (trusted: you promoted it) — would fail: rule 5: a single tool call — not worth a "
      "skill\n";
  const std::string retry_reason = "rule 3: its asks were all within 6 hours (retries, not a habit)";

  RunResult r = orv({"skill", "quality-gate"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Quality gate over 3 self-made skill(s) that are still on (report only — add --apply to retire):\n" +
                       lines + "  ✗ would retire auto-retry-2b (candidate) — " + retry_reason +
                       "\n2 kept, 1 would be retired. Nothing was deleted; `orv-core skill promote <name>` brings "
                       "one back.\n");
  // The report alone must change neither the skill nor the audit log.
  EXPECT_EQ(state("auto-retry-2b"), "candidate/0");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM skill_audit_log"), "0");

  r = orv({"skill", "quality-gate", "--apply"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Quality gate over 3 self-made skill(s) that are still on:\n" + lines +
                       "  ✗ retired auto-retry-2b (candidate) — " + retry_reason +
                       "\n2 kept, 1 retired. Nothing was deleted; `orv-core skill promote <name>` brings one back.\n");
  EXPECT_EQ(state("auto-retry-2b"), "deprecated/0");
  // The retired skill loses its routes at both 40 and 80; the habit keeps its own.
  EXPECT_EQ(texts(*db_, "SELECT keyword FROM intent_mappings"), (Lines{"habit"}));
  EXPECT_EQ(texts(*db_, "SELECT skill_name FROM skill_embeddings"), (Lines{"auto-habit-1a"}));
  EXPECT_EQ(audit(), (Lines{"auto-retry-2b|candidate|deprecated|system:quality-gate|failed quality gate|" +
                            retry_reason}));
  EXPECT_EQ(read_file(dir_.path() / "skills/autonomous/auto-retry-2b/SKILL.md"), skill_md);
  // Row 3 is the first ask stored for the retried skill. Retiring leaves it linked to that skill,
  // just as it leaves SKILL.md unchanged.
  EXPECT_EQ(trajectory_column(gateway_, 3, "proposed_skill"), "auto-retry-2b");

  // The retired skill has left the gate's population.
  r = orv({"skill", "quality-gate", "--apply"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Quality gate over 2 self-made skill(s)")) << r.out;
  EXPECT_TRUE(r.out.ends_with("2 kept, 0 retired. Nothing was deleted; `orv-core skill promote <name>` brings one "
                              "back.\n"))
      << r.out;
}

// With no conversations table, the conversation's own name has to show whether an ask came from
// the person.
TEST_F(QualityGate, WithoutConversationsOnlyTheRelayWorkbenchIsThePerson) {
  add_asks(kGatewayWithoutConversations, "web:c1");
  RunResult r = orv({"skill", "quality-gate"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string rule1 = "rule 1: none of its asks came from the person (coding/test/background/other channel)";
  // A web name is not enough without the table, so even the habit fails now. The retried skill
  // reports rule 1 instead of rule 3, so where an ask came from is judged before its timing.
  EXPECT_NE(r.out.find("  ✗ would retire auto-habit-1a (draft) — " + rule1 + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  ✗ would retire auto-retry-2b (candidate) — " + rule1 + "\n"), std::string::npos) << r.out;

  // The file is removed so the second set of asks does not mix with the first. Adding them again
  // also rewrites the ids in the habit's provenance.
  fs::remove(gateway_);
  add_asks(kGatewayWithoutConversations, "workbench:channel:relay");
  r = orv({"skill", "quality-gate"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  ✓ keep    auto-habit-1a (draft) — 2 real asks behind it\n"), std::string::npos) << r.out;
}

// No asks are added here, so no gateway file was made. The gate must stop instead of treating the
// missing file as skills with no asks behind them.
TEST_F(QualityGate, AMissingGatewayFileIsAnError) {
  const RunResult r = orv({"skill", "quality-gate", "--apply"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: open gateway.db read-only: ")) << r.err;
  // Even with --apply nothing is retired, since the failure comes before any skill is judged.
  EXPECT_EQ(state("auto-retry-2b"), "candidate/0");
}

}  // namespace
}  // namespace orv::testing
