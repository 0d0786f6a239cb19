/*
 * Exercises the approval gate, stage advance and templates of BoardDatabase against a test store.
 * Each test starts with one running task, puts rows into the wanted state with plain SQL, calls
 * the operation, and then compares the returned value with the stored rows and the event log.
 * Triggers that abort or delete inserts stand in for database failures and show that a half-done
 * change is rolled back. Tables of cases run against the same task, so their loops reset the
 * columns that matter before each call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "board/board_database.h"
#include "support/board_store.h"
#include "util/json_instances.h"

namespace orv::board {
namespace {

using Lines = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so the store, its task t_a and any triggers added
// do not carry over to the next one. The helpers use SQL directly, which keeps the checks
// independent of the store's own read methods.
class BoardApprovals : public ::testing::Test {
 protected:
  void SetUp() override { board_.exec("INSERT INTO tasks (id, title, status) VALUES ('t_a', 'A', 'running');"); }
  std::string status(std::string_view id = "t_a") {
    return board_.one("SELECT status FROM tasks WHERE id = '" + std::string(id) + "'");
  }
  // Gives one line per event, "kind payload actor", ordered by id so that a comparison also checks
  // the order of writing.
  Lines events(std::string_view id = "t_a") {
    return board_.texts("SELECT kind || ' ' || payload_json || ' ' || actor FROM task_events WHERE task_id = '" +
                        std::string(id) + "' ORDER BY id");
  }
  // Aborts inserts of one event kind and lets the others through. The kind is part of the
  // trigger's name, so several can exist in one store; a trigger stays for the rest of the test.
  void refuse_event(std::string_view kind) {
    board_.exec("CREATE TRIGGER refuse_" + std::string(kind) + " BEFORE INSERT ON task_events WHEN NEW.kind = '" +
                std::string(kind) + "' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  }

  orv::testing::BoardStore board_;
};

TEST_F(BoardApprovals, GateIsStoredCompactOrCleared) {
  // The expected text keeps the order of the labels and the arrows as plain UTF-8, without spaces
  // or escapes.
  ASSERT_TRUE(board_.db().set_approval_gate("t_a", {"running→done", "ready→running"}));
  EXPECT_EQ(board_.one("SELECT requires_approval_on FROM tasks"), "[\"running→done\",\"ready→running\"]");
  ASSERT_TRUE(board_.db().set_approval_gate("t_a", {}));
  // coalesce turns NULL into a word, so a cleared gate cannot be mistaken for an empty text.
  EXPECT_EQ(board_.one("SELECT coalesce(requires_approval_on, 'NULL') FROM tasks"), "NULL");
  // An update that matches no task is still a success.
  EXPECT_TRUE(board_.db().set_approval_gate("t_missing", {"x"}));
}

TEST_F(BoardApprovals, RequiresApprovalOnlyForAnArrayOfTextsHoldingTheLabel) {
  // The gate is the raw column text, so the table can hold values that set_approval_gate would not
  // write.
  struct Case {
    const char* gate;  // nullptr: NULL
    bool expected;
  };
  // The label counts only as a text element of an array. Plain text, an object using it as a key,
  // and an array that also holds a number all answer false. The last case spells the arrow as
  // "->", which is a different text from "→".
  const Case cases[] = {
      {nullptr, false},
      {"", false},
      {"running→done", false},
      {"[\"ready→running\"]", false},
      {"[\"ready→running\",\"running→done\"]", true},
      {"[1,\"running→done\"]", false},
      {"{\"running→done\":1}", false},
      {"[\"running->done\"]", false},
  };
  for (const auto& c : cases) {
    board_.exec(c.gate ? "UPDATE tasks SET requires_approval_on = '" + std::string(c.gate) + "';"
                       : std::string("UPDATE tasks SET requires_approval_on = NULL;"));
    auto needed = board_.db().requires_approval("t_a", "running→done");
    ASSERT_TRUE(needed) << needed.error().chain();
    EXPECT_EQ(*needed, c.expected) << (c.gate ? c.gate : "NULL");
  }
  // A task that does not exist needs no approval; this is an answer, not an error.
  EXPECT_EQ(board_.db().requires_approval("t_missing", "running→done").value(), false);
}

TEST_F(BoardApprovals, RequestMovesAnyStatusToPendingWithItsEvent) {
  // The keys are given as z, a but expected as a, z below, because nlohmann::json keeps object
  // keys sorted.
  const auto metadata = nlohmann::json::parse(R"({"z":1,"a":[true]})");
  ASSERT_TRUE(board_.db().request_approval("t_a", "running→done", "r_1", &metadata, "cli"));
  EXPECT_EQ(status(), "pending_approval");
  // The status event comes first and has the actor "system"; the approval event carries the
  // caller's actor.
  EXPECT_EQ(events(), (Lines{
                          "status_changed {\"status\":\"pending_approval\"} system",
                          "approval_requested {\"metadata\":{\"a\":[true],\"z\":1},\"run_id\":\"r_1\","
                          "\"transition\":\"running→done\"} cli",
                      }));
  // Starts again from another status with an empty log, this time to see the absent run id and
  // metadata become null.
  board_.exec("DELETE FROM task_events; UPDATE tasks SET status = 'blocked';");
  ASSERT_TRUE(board_.db().request_approval("t_a", "running→done", std::nullopt, nullptr, "system"));
  EXPECT_EQ(status(), "pending_approval");
  EXPECT_EQ(events().back(),
            "approval_requested {\"metadata\":null,\"run_id\":null,\"transition\":\"running→done\"} system");
}

TEST_F(BoardApprovals, GrantAndDenyNeedAWaitingTask) {
  auto not_waiting = board_.db().grant_approval("t_a", TaskStatus::Done, "cli", std::nullopt);
  ASSERT_FALSE(not_waiting);
  EXPECT_EQ(not_waiting.error().chain(), "task 't_a' is not pending_approval (status=running)");
  auto deny_not_waiting = board_.db().deny_approval("t_a", "cli", "no");
  ASSERT_FALSE(deny_not_waiting);
  EXPECT_EQ(deny_not_waiting.error().chain(), "task 't_a' is not pending_approval (status=running)");
  auto missing = board_.db().grant_approval("t_missing", TaskStatus::Done, "cli", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "task 't_missing' not found");
  EXPECT_EQ(board_.db().deny_approval("t_missing", "cli", "no").error().chain(), "task 't_missing' not found");
  // Checked after all four refusals, so none of them changed the status or left an event.
  EXPECT_EQ(status(), "running");
  EXPECT_EQ(events(), Lines{});

  // Set by SQL instead of request_approval, so the log holds only what the grant writes.
  board_.exec("UPDATE tasks SET status = 'pending_approval';");
  ASSERT_TRUE(board_.db().grant_approval("t_a", TaskStatus::Ready, "ann", "looks fine"));
  EXPECT_EQ(status(), "ready");
  EXPECT_EQ(events(), (Lines{"status_changed {\"status\":\"ready\"} system",
                             "approval_granted {\"approved_by\":\"ann\",\"note\":\"looks fine\","
                             "\"target_status\":\"ready\"} ann"}));

  board_.exec("DELETE FROM task_events; UPDATE tasks SET status = 'pending_approval';");
  ASSERT_TRUE(board_.db().grant_approval("t_a", TaskStatus::Done, "cli", std::nullopt));
  // A grant without a note still has the note key, with null as its value. Only the last event is
  // compared, as the status event precedes it.
  EXPECT_EQ(events().back(), "approval_granted {\"approved_by\":\"cli\",\"note\":null,\"target_status\":\"done\"} cli");

  board_.exec("DELETE FROM task_events; UPDATE tasks SET status = 'pending_approval';");
  ASSERT_TRUE(board_.db().deny_approval("t_a", "bob", "not yet"));
  EXPECT_EQ(status(), "blocked");
  EXPECT_EQ(events(), (Lines{"status_changed {\"status\":\"blocked\"} system",
                             "approval_denied {\"denied_by\":\"bob\",\"reason\":\"not yet\"} bob"}));
  // The first denial left the task blocked, so the same call is now refused by the pending check.
  auto again = board_.db().deny_approval("t_a", "bob", "not yet");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().chain(), "task 't_a' is not pending_approval (status=blocked)");
}

// The status change and the approval event commit together: refusing the
// event leaves the status and the log as they were.
TEST_F(BoardApprovals, AFailingApprovalEventUndoesTheStatusChange) {
  // "from" is the status before the call and the one expected after it. Grant and deny start from
  // pending_approval because check_pending would otherwise refuse them before they reach the
  // event.
  struct Case {
    const char* kind;
    const char* from;
    std::function<Status(BoardDatabase&)> call;
  };
  const Case cases[] = {
      {"approval_requested", "running",
       [](BoardDatabase& db) { return db.request_approval("t_a", "running→done", std::nullopt, nullptr, "cli"); }},
      {"approval_granted", "pending_approval",
       [](BoardDatabase& db) { return db.grant_approval("t_a", TaskStatus::Done, "cli", std::nullopt); }},
      {"approval_denied", "pending_approval",
       [](BoardDatabase& db) { return db.deny_approval("t_a", "cli", "no"); }},
  };
  for (const auto& c : cases) {
    board_.exec("UPDATE tasks SET status = '" + std::string(c.from) + "';");
    // Triggers from earlier rounds remain, but each matches only its own kind and so does not
    // disturb later cases.
    refuse_event(c.kind);
    auto done = c.call(board_.db());
    ASSERT_FALSE(done) << c.kind;
    // Looks for the trigger's message, to prove that the call failed at the event and not at an
    // earlier check.
    EXPECT_NE(done.error().chain().find("refused by test"), std::string::npos) << done.error().chain();
    EXPECT_EQ(status(), c.from) << c.kind;
    // The log must be empty even of status_changed, which was written before the refused event and
    // has to be undone with it.
    EXPECT_EQ(events(), Lines{}) << c.kind;
  }
}

TEST_F(BoardApprovals, StageKeysAreTheTextKeysOfObjectElements) {
  struct Case {
    const char* stages;
    Lines keys;
  };
  // Elements that are not objects, and keys that are missing, numeric or null, are passed over
  // without an error. A key inside a nested array is not found, since only direct elements are
  // looked at.
  const Case cases[] = {
      {R"([{"key":"a"},"b",{"name":"c"},{"key":"d","assignee":"x"}])", {"a", "d"}},
      {R"([{"key":1},{"key":"z"}])", {"z"}},
      {R"({"key":"a"})", {}},
      {"[]", {}},
      {R"([{"key":"a"},5,{"assignee_default":"x"},{"key":7},{"key":"b"}])", {"a", "b"}},
      // Keys are not made unique; the stage rule finds the first.
      {R"([{"key":"a"},{"key":"b"},{"key":"a"}])", {"a", "b", "a"}},
      {R"([null,[{"key":"nested"}],{"key":null}])", {}},
  };
  for (const auto& c : cases) {
    auto keys = stage_keys(c.stages);
    ASSERT_TRUE(keys) << c.stages;
    EXPECT_EQ(*keys, c.keys) << c.stages;
  }
  // Broken JSON is an error, unlike valid JSON that merely has no stages.
  EXPECT_FALSE(stage_keys("[{"));
  EXPECT_EQ(stage_advance_text(StageAdvance::Kind::NotApplicable), "no_template");
  EXPECT_EQ(stage_advance_text(StageAdvance::Kind::Finished), "terminal");
  EXPECT_EQ(stage_advance_text(StageAdvance::Kind::Advanced), "advanced");
}

TEST_F(BoardApprovals, AdvanceMovesToTheNextStageOrFinishes) {
  // Inserted by SQL because create_template would refuse the text of tmpl_bad. The others cover
  // three stages, a single stage in an archived template, and an array without a usable key.
  board_.exec(
      "INSERT INTO board_templates (id, name, stages_json, archived_at) VALUES"
      " ('tmpl_3', 'three', '[{\"key\":\"draft\"},{\"key\":\"build\"},{\"key\":\"review\"}]', NULL),"
      " ('tmpl_1', 'one', '[{\"key\":\"only\"}]', '2026-01-01 00:00:00'),"
      " ('tmpl_none', 'none', '[\"a\",{\"x\":1}]', NULL),"
      " ('tmpl_bad', 'bad', 'not json', NULL);");
  using Kind = StageAdvance::Kind;
  // "next" is the step key expected in the row after the call, with "-" for NULL; when the task
  // does not advance it is simply the key it had.
  struct Case {
    const char* tmpl;     // nullptr: no template
    const char* at;       // nullptr: no key
    Kind kind;
    const char* next;     // the key after, and for Advanced the result
  };
  // With draft, build, review, both no key and the unknown key "unrelated" count as draft and lead
  // to build. A template id without a row answers NotApplicable and leaves the key "draft" alone.
  const Case cases[] = {
      {"tmpl_3", nullptr, Kind::Advanced, "build"},
      {"tmpl_3", "draft", Kind::Advanced, "build"},
      {"tmpl_3", "build", Kind::Advanced, "review"},
      {"tmpl_3", "review", Kind::Finished, "review"},
      {"tmpl_3", "unrelated", Kind::Advanced, "build"},
      {"tmpl_1", nullptr, Kind::Finished, "-"},  // archived templates still count
      {"tmpl_1", "only", Kind::Finished, "only"},
      {"tmpl_none", nullptr, Kind::NotApplicable, "-"},
      {"tmpl_gone", "draft", Kind::NotApplicable, "draft"},
      {nullptr, nullptr, Kind::NotApplicable, "-"},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.tmpl ? c.tmpl : "none") + "@" + (c.at ? c.at : "none");
    // Every case reuses t_a, so its status, template, key and log are all set anew.
    board_.exec("DELETE FROM task_events; UPDATE tasks SET status = 'running', workflow_template_id = " +
                (c.tmpl ? "'" + std::string(c.tmpl) + "'" : std::string("NULL")) +
                ", current_step_key = " + (c.at ? "'" + std::string(c.at) + "'" : std::string("NULL")) + ";");
    auto advanced = board_.db().advance_stage("t_a");
    ASSERT_TRUE(advanced) << label << ": " << advanced.error().chain();
    EXPECT_EQ(advanced->kind, c.kind) << label;
    EXPECT_EQ(board_.one("SELECT coalesce(current_step_key, '-') FROM tasks"), c.next) << label;
    if (c.kind == Kind::Advanced) {
      EXPECT_EQ(advanced->next_key, c.next) << label;
      EXPECT_EQ(status(), "ready") << label;
      EXPECT_EQ(events(), Lines{"status_changed {\"status\":\"ready\"} system"}) << label;
    } else {
      // Finished and NotApplicable write nothing: the task is still running and has no event.
      EXPECT_EQ(status(), "running") << label;
      EXPECT_EQ(events(), Lines{}) << label;
    }
  }
  auto missing = board_.db().advance_stage("t_missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, Kind::NotApplicable);

  // Stored stages that do not parse are an error and not NotApplicable.
  board_.exec("UPDATE tasks SET workflow_template_id = 'tmpl_bad';");
  EXPECT_FALSE(board_.db().advance_stage("t_a"));

  // The status event failing keeps the old stage key.
  board_.exec("UPDATE tasks SET workflow_template_id = 'tmpl_3', current_step_key = 'draft';");
  refuse_event("status_changed");
  ASSERT_FALSE(board_.db().advance_stage("t_a"));
  // The key had already been changed to build when the status event was refused, so reading draft
  // here proves the rollback.
  EXPECT_EQ(board_.one("SELECT current_step_key || ' ' || status FROM tasks"), "draft running");
}

TEST_F(BoardApprovals, TemplatesAreCheckedStoredVerbatimAndArchivedOnce) {
  struct Bad {
    const char* stages;
    const char* error_prefix;
  };
  // An object and a text parse as JSON but are not arrays, so they get the same message as an
  // empty array; only unfinished JSON gets the other one.
  const Bad bad[] = {
      {"[]", "stages_json must be a non-empty array"},
      {"{}", "stages_json must be a non-empty array"},
      {"\"draft\"", "stages_json must be a non-empty array"},
      {"[{", "stages_json is not valid JSON: "},
  };
  for (const auto& b : bad) {
    auto made = board_.db().create_template("t", "1.0.0", std::nullopt, b.stages, std::nullopt);
    ASSERT_FALSE(made) << b.stages;
    // rfind with position 0 tests for a prefix, because the parser's own message follows the fixed
    // part.
    EXPECT_EQ(made.error().chain().rfind(b.error_prefix, 0), 0u) << made.error().chain();
  }
  EXPECT_EQ(board_.one("SELECT count(*) FROM board_templates"), "0");

  // The odd spacing and the number show that the text is stored as given: dumping the parsed JSON
  // would lose the spaces.
  const std::string stages = "[ {\"key\": \"draft\"},  1 ]";
  auto made = board_.db().create_template("review", "2.0.0", "two steps", stages, std::nullopt);
  ASSERT_TRUE(made) << made.error().chain();
  EXPECT_TRUE(std::regex_match(made->id, std::regex("tmpl_[0-9a-f]{8}"))) << made->id;
  EXPECT_EQ(made->stages_json, stages);
  EXPECT_EQ(made->name, "review");
  EXPECT_EQ(made->version, "2.0.0");
  EXPECT_EQ(made->description, "two steps");
  EXPECT_EQ(made->created_by_principal_id, std::nullopt);
  EXPECT_EQ(made->archived_at, std::nullopt);
  EXPECT_GT(made->created_at.time_since_epoch().count(), 0);
  // The returned template comes from the read-back in the transaction, so it must equal a later
  // read by id.
  EXPECT_EQ(board_.db().get_template(made->id).value(), made.value());

  // The version differs, yet the insert is refused: a new version does not free the name.
  auto clash = board_.db().create_template("review", "1", std::nullopt, "[1]", "p_1");
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().chain().find("UNIQUE"), std::string::npos) << clash.error().chain();
  // The capital letter matters for the listings below: names sort by byte value, so "Zeta" comes
  // before "alpha".
  auto upper = board_.db().create_template("Zeta", "1", std::nullopt, "[1]", "p_1");
  ASSERT_TRUE(upper) << upper.error().chain();
  EXPECT_EQ(upper->created_by_principal_id, "p_1");
  auto alpha = board_.db().create_template("alpha", "1", std::nullopt, "[1]", std::nullopt);
  ASSERT_TRUE(alpha);

  auto names = [&](bool archived) {
    Lines out;
    auto listed = board_.db().list_templates(archived);
    EXPECT_TRUE(listed) << listed.error().chain();
    if (listed)
      for (const auto& t : *listed) out.push_back(t.name);
    return out;
  };
  EXPECT_EQ(names(false), (Lines{"Zeta", "alpha", "review"}));

  ASSERT_TRUE(board_.db().archive_template(alpha->id));
  auto twice = board_.db().archive_template(alpha->id);
  ASSERT_FALSE(twice);
  // Archiving twice and archiving an unknown id give the same message, as both change no row.
  EXPECT_EQ(twice.error().chain(), "template '" + alpha->id + "' not found or already archived");
  EXPECT_EQ(board_.db().archive_template("tmpl_nothere").error().chain(),
            "template 'tmpl_nothere' not found or already archived");
  EXPECT_EQ(names(false), (Lines{"Zeta", "review"}));
  EXPECT_EQ(names(true), (Lines{"Zeta", "alpha", "review"}));
  // An archived template is still found by id and has its archive time set, while the lookup by
  // name below no longer returns it.
  auto by_id = board_.db().get_template(alpha->id);
  ASSERT_TRUE(by_id && *by_id);
  EXPECT_NE((*by_id)->archived_at, std::nullopt);
  EXPECT_EQ(board_.db().active_template_by_name("alpha").value(), std::nullopt);
  auto active = board_.db().active_template_by_name("review");
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->id, made->id);
  EXPECT_EQ(board_.db().get_template("tmpl_nothere").value(), std::nullopt);

  // A row that is gone by the read-back fails the call.
  board_.exec(
      "CREATE TRIGGER vanish AFTER INSERT ON board_templates "
      "BEGIN DELETE FROM board_templates WHERE id = NEW.id; END;");
  // The insert itself succeeds and the trigger then deletes the row, so it is the read-back that
  // finds nothing.
  auto vanished = board_.db().create_template("ghost", "1", std::nullopt, "[1]", std::nullopt);
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error().chain(), "template just inserted not found");
}

}  // namespace
}  // namespace orv::board
