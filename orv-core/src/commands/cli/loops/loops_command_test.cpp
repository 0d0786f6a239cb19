// `loops`: the list output, the dispatch of its actions and a snooze through
// the command on a real core file at a fixed instant.
#include "cli/loops/loops_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commitments/clock.h"
#include "db/database.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"

namespace orv::cli::loops {
namespace {

using nlohmann::json;

// Pins the full text of four rows: a dated one, one whose id is wider than its column, one with an
// empty party and no "what", and one with a numeric kind, a null ref and no dates at all. The last
// two show that each gap gets its own placeholder.
TEST(LoopsList, RowsShowDirectionPartyDueAndOrigin) {
  const std::vector<json> open = {
      {{"id", 3},
       {"kind", "commitment"},
       {"ref", {{"what", "the deposit"}, {"party", "the landlord"}, {"direction", "owed_to_me"}}},
       {"due_at", "2031-06-13 16:00:00"},
       {"host_opened", "orv-console"},
       {"opened_at", "2031-06-01 08:00:00"}},
      {{"id", 12345},
       {"kind", "commitment"},
       {"ref", {{"what", "send the deck"}, {"party", "Tom"}, {"direction", "i_owe"}}},
       {"due_at", nullptr},
       {"host_opened", "hook"},
       {"opened_at", "2031-06-02 08:00:00"}},
      {{"id", 7},
       {"kind", "disputed_fact"},
       {"ref", {{"chunk_id", "c1"}, {"party", ""}}},
       {"due_at", nullptr},
       {"host_opened", "cli"},
       {"opened_at", "2031-06-03 08:00:00"}},
      {{"id", 8}, {"kind", 5}, {"ref", nullptr}},
  };
  EXPECT_EQ(render_list(open, 150, 12, false),
            "4 open loop(s)  (150 turns seen, 12 model calls)\n\n"
            "  #3    [commitment] owed to you by the landlord — the deposit  (due 2031-06-13 "
            "16:00:00 UTC; from orv-console at 2031-06-01 08:00:00)\n"
            "  #12345 [commitment] you owe Tom — send the deck  (undated; from hook at 2031-06-02 "
            "08:00:00)\n"
            "  #7    [disputed_fact] you owe — — ?  (undated; from cli at 2031-06-03 08:00:00)\n"
            "  #8    [?] you owe — — ?  (undated; from ? at ?)\n");
}

// 99 and 100 sit on either side of the threshold, so an off-by-one in the comparison would fail
// here.
TEST(LoopsList, AnEmptyListIsUnmeasuredBelowOneHundredTurns) {
  const std::vector<json> none;
  EXPECT_EQ(render_list(none, 40, 3, false),
            "no open loops — and the lane has seen only 40 turn(s), so that is unmeasured, not "
            "empty\n");
  EXPECT_EQ(render_list(none, 99, 3, false),
            "no open loops — and the lane has seen only 99 turn(s), so that is unmeasured, not "
            "empty\n");
  EXPECT_EQ(render_list(none, 100, 3, false), "no open loops (100 turns seen, 3 model calls)\n");
  EXPECT_EQ(render_list(none, 150, 9, false), "no open loops (150 turns seen, 9 model calls)\n");
}

// The exact text fixes the sorted key order, "lane" before "open", although render_list fills
// "open" first. The second half parses the output back to show that loops pass through unchanged.
TEST(LoopsList, JsonHasTheLaneAndTheLoopsInKeyOrder) {
  EXPECT_EQ(render_list({}, 40, 2, true),
            "{\n  \"lane\": {\n    \"calls\": 2,\n    \"turns_seen\": 40\n  },\n  \"open\": []\n}\n");
  const std::vector<json> open = {{{"id", 1}, {"kind", "commitment"}, {"ref", {{"what", "x"}}}}};
  const auto back = json::parse(render_list(open, 0, 0, true));
  EXPECT_EQ(back["open"], json(open));
}

// Runs the command against a real core file holding one open loop, number 3, due 2031-06-12
// 13:00:00. The command opens the file itself by path, while db_ is the fixture's own handle for
// seeding and for checking what was written.
class LoopsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables steer the command, so values from the surrounding environment must not reach
    // a test.
    env_.set("ORV_LOOPS_WHEN", nullptr);
    env_.set("ORV_LOOPS_TEXT", nullptr);
    // Has to be the same file name that open_core builds from the root.
    auto db = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    db_ = *db;
    testing::exec(*db_,
                  "INSERT INTO open_loops (id, kind, ref, host_opened, opened_at, due_at) VALUES "
                  "(3, 'commitment', '{\"what\":\"send the deck\"}', 'hook', "
                  "'2031-06-01 00:00:00', '2031-06-12 13:00:00')");
  }
  // The command's output, and whether it succeeded (with its error).
  std::pair<std::string, Status> run(std::string_view action, std::optional<std::int64_t> id) {
    ::testing::internal::CaptureStdout();
    // The command has to finish before GetCapturedStdout, which ends the capture and hands back
    // the text.
    Status s = run_command(dir_.path(), action, id, false);
    return {::testing::internal::GetCapturedStdout(), s};
  }
  // Members are destroyed in reverse order, so the database handle is released before the
  // directory that holds its file.
  testing::EnvGuard env_;
  testing::TempDir dir_;
  db::DatabasePtr db_;
};

// Snoozes the same loop twice under a fixed clock, first to a named weekday and then without a
// time, and checks both the due date and the single scheduled reminder.
TEST_F(LoopsCommand, SnoozeFridayOnAFridayMovesItAWeekWithOneReminder) {
  const auto zone = user_time::user_tz();
  // Reads the text as wall-clock time in the user's zone and gives the UTC instant, so the
  // expectations hold in whatever zone the test runs.
  const auto at = [&](std::string_view text) {
    return *zone.to_utc(*user_time::read_pattern(text, "%Y-%m-%d %H:%M:%S"));
  };
  // Kept in a named variable so that the fixed instant covers both snoozes. At 10:30 this Friday's
  // 09:00 is already past, and the result is 09:00 on 20 June.
  commitments::ScopedClock clock(at("2031-06-13 10:30:00"));  // a Friday
  env_.set("ORV_LOOPS_WHEN", "friday");
  auto [out, status] = run("snooze", 3);
  ASSERT_TRUE(status) << status.error().chain();
  EXPECT_EQ(out, "Snoozed #3 until Friday 09:00.\n");
  const std::string until = user_time::stored_text(at("2031-06-20 09:00:00"));
  EXPECT_EQ(testing::one(*db_, "SELECT due_at FROM open_loops WHERE id = 3"), until);
  // One reminder, named after the loop and set for the same instant as the new due_at.
  EXPECT_EQ(testing::texts(*db_, "SELECT name || '|' || schedule_type || ' ' || schedule FROM "
                                 "scheduled_tasks"),
            std::vector<std::string>{"commitment:3|at " + until});

  // Unset, a day from now.
  env_.set("ORV_LOOPS_WHEN", nullptr);
  // From Friday 10:30 a day on is Saturday 10:30, with the time of day kept rather than moved to
  // 09:00.
  auto [again, s2] = run("snooze", 3);
  ASSERT_TRUE(s2) << s2.error().chain();
  EXPECT_EQ(again, "Snoozed #3 until Saturday 10:30.\n");
  // Still one task after two snoozes: the second must not leave another reminder behind.
  EXPECT_EQ(testing::one(*db_, "SELECT count(*) FROM scheduled_tasks"), "1");
}

// Each failure must carry its exact message and print nothing to standard output.
TEST_F(LoopsCommand, ErrorsNameTheActionAndWriteNothing) {
  struct Case {
    std::string action;
    std::optional<std::int64_t> id;
    std::string error;
  };
  // "List" shows that actions match by letter case. The probe fails because SetUp cleared its
  // variable, and "done" with 4 gets as far as the database, where only loop 3 exists.
  const Case cases[] = {
      {"drop", std::nullopt, "`loops drop` needs an id"},
      {"snooze", std::nullopt, "`loops snooze` needs an id"},
      {"List", std::nullopt,
       "unknown loops action `List` — list | run | probe | close <id> | drop <id>"},
      {"remove", 3, "unknown loops action `remove` — list | run | probe | close <id> | drop <id>"},
      {"probe", std::nullopt, "`loops probe` reads the text from ORV_LOOPS_TEXT"},
      {"done", 4, "loop #4 is not open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto [out, status] = run(c.action, c.id);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().chain(), c.error);
    EXPECT_EQ(out, "");
  }
  // White space alone must give the same error as an unset variable.
  env_.set("ORV_LOOPS_TEXT", " \t\n");
  auto [out, status] = run("probe", std::nullopt);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().chain(), "`loops probe` reads the text from ORV_LOOPS_TEXT");
  // ifnull turns a NULL closed_at into "-", so this shows that loop 3 is still open after all the
  // failures.
  EXPECT_EQ(testing::one(*db_, "SELECT ifnull(closed_at, '-') FROM open_loops WHERE id = 3"), "-");
}

// Closes the loop and then lists through the command, so the second run has to see what the first
// one wrote.
TEST_F(LoopsCommand, DoneClosesFromTheCommandLine) {
  auto [out, status] = run("done", 3);
  ASSERT_TRUE(status) << status.error().chain();
  EXPECT_EQ(out, "Closed #3. ✅\n");
  // The literal that control passes to apply_control as the origin.
  EXPECT_EQ(testing::one(*db_, "SELECT closed_by FROM open_loops WHERE id = 3"), "cli");
  auto [list, s2] = run("list", std::nullopt);
  ASSERT_TRUE(s2);
  // The lane has not run on this file, so its turn count is 0 and the empty list is reported as
  // unmeasured.
  EXPECT_EQ(list,
            "no open loops — and the lane has seen only 0 turn(s), so that is unmeasured, not "
            "empty\n");
}

}  // namespace
}  // namespace orv::cli::loops
