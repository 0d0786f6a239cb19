// `orv-core loops` through the built binary in a temporary project: the
// list lines, done, snooze with ORV_LOOPS_WHEN, the errors and their exit
// code, and the probe against the loopback LLM stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/time_text.h"
#include "user_time/zone.h"

namespace orv::testing {
namespace {

using namespace std::chrono;

class LoopsE2e : public ::testing::Test {
 protected:
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

  RunResult loops(std::vector<std::string> args, const Env& env = {}) {
    args.insert(args.begin(), "loops");
    RunOptions o = in_project(dir_.path());
    o.env.emplace_back("ORV_TZ", "Europe/Berlin");
    o.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
    o.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin_.base_url());
    o.env.emplace_back("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    for (const auto& e : env) o.env.push_back(e);
    return run_orv(args, o);
  }
  db::DatabasePtr core() {
    auto db = db::Database::new_((dir_.path() / "orv-core.db").string());
    EXPECT_TRUE(db) << db.error().chain();
    return db.value_or(nullptr);
  }

  TempDir dir_;
  LlmStandin standin_;
};

TEST_F(LoopsE2e, ListsDoneAndTheLaneSeenCount) {
  auto bare = loops({});
  EXPECT_EQ(bare.code, 0) << bare.err;
  EXPECT_EQ(bare.out,
            "no open loops — and the lane has seen only 0 turn(s), so that is unmeasured, not "
            "empty\n");

  auto db = core();
  ASSERT_TRUE(db);
  exec(*db, "INSERT INTO open_loops (id, kind, ref, host_opened, opened_at) VALUES (3, "
            "'commitment', '{\"what\":\"send the deck\",\"party\":\"Tom\"}', 'hook', "
            "'2031-06-01 00:00:00')");
  exec(*db, "INSERT OR IGNORE INTO commitment_lane_state (id) VALUES (1)");
  exec(*db, "UPDATE commitment_lane_state SET turns_seen = 40, calls = 2");
  auto listed = loops({"list"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "1 open loop(s)  (40 turns seen, 2 model calls)\n\n"
            "  #3    [commitment] you owe Tom — send the deck  (undated; from hook at 2031-06-01 "
            "00:00:00)\n");

  auto done = loops({"done", "3"});
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out, "Closed #3. ✅\n");
  EXPECT_EQ(one(*db, "SELECT closed_by FROM open_loops WHERE id = 3"), "cli");

  auto empty = loops({});
  EXPECT_EQ(empty.out,
            "no open loops — and the lane has seen only 40 turn(s), so that is unmeasured, not "
            "empty\n");
  auto json = loops({"--json"});
  EXPECT_EQ(json.out,
            "{\n  \"lane\": {\n    \"calls\": 2,\n    \"turns_seen\": 40\n  },\n  \"open\": []\n}\n");

  auto again = loops({"done", "3"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "Error: loop #3 is not open\n");
}

TEST_F(LoopsE2e, RunPrintsTheCycleSummary) {
  auto r = loops({"run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "commitments: first run — watching from turn_events id 0 onward (no backfill), "
            "tz=user.timezone\n");
  auto json = loops({"run", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\n  \"scanned\": 0,")) << json.out;
  EXPECT_TRUE(json.out.ends_with("\n}\n")) << json.out;
}

TEST_F(LoopsE2e, EachErrorExitsOneWithItsText) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"drop"}, "Error: `loops drop` needs an id\n"},
      {{"List"}, "Error: unknown loops action `List` — list | run | probe | close <id> | drop <id>\n"},
      {{"probe"}, "Error: `loops probe` reads the text from ORV_LOOPS_TEXT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto r = loops(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  auto blank = loops({"probe"}, {{"ORV_LOOPS_TEXT", "  \n"}});
  EXPECT_EQ(blank.code, 1);
  EXPECT_EQ(blank.err, "Error: `loops probe` reads the text from ORV_LOOPS_TEXT\n");
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(LoopsE2e, SnoozeTakesItsTimeFromTheEnvironment) {
  auto db = core();
  ASSERT_TRUE(db);
  exec(*db, "INSERT INTO open_loops (id, kind, ref, host_opened, opened_at, due_at) VALUES (3, "
            "'commitment', '{\"what\":\"send the deck\"}', 'hook', '2031-06-01 00:00:00', "
            "'2031-06-12 13:00:00')");
  // The next Friday after today in Berlin (a week on when today is one).
  const auto berlin = *user_time::UserZone::named("Europe/Berlin");
  const auto today = floor<days>(berlin.to_local(time_point_cast<nanoseconds>(system_clock::now())));
  auto ahead = (Friday - weekday(today)).count();
  if (ahead == 0) ahead = 7;
  const auto until = berlin.to_utc(user_time::LocalDateTime(today + days(ahead) + hours(9)));
  ASSERT_TRUE(until);
  const std::string until_text = user_time::stored_text(*until);

  auto r = loops({"snooze", "3"}, {{"ORV_LOOPS_WHEN", "friday"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Snoozed #3 until Friday 09:00.\n");
  EXPECT_EQ(one(*db, "SELECT due_at || '|' || json_array_length(snoozes) FROM open_loops"),
            until_text + "|1");
  auto again = loops({"snooze", "3"}, {{"ORV_LOOPS_WHEN", "fri"}});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(texts(*db, "SELECT name || '|' || schedule_type || ' ' || schedule || '|' || "
                       "payload_type || '|' || payload FROM scheduled_tasks"),
            std::vector<std::string>{"commitment:3|at " + until_text +
                                     "|commitment|{\"loop_id\":3}"});

  auto bad = loops({"snooze", "3"}, {{"ORV_LOOPS_WHEN", "Fr"}});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err,
            "Error: I don't know when Fr is — try `snooze 2h`, `snooze tomorrow` or `snooze "
            "friday`\n");
}

TEST_F(LoopsE2e, ProbeShowsThePromptTheAnswerAndWhatItReads) {
  standin_.queue(anthropic_text(
      "Here you go: {\"commitments\":[{\"what\":\"send the deck\",\"party\":\"Tom\","
      "\"direction\":\"i_owe\",\"due_text\":\"\",\"due_at\":\"\",\"due_precision\":\"none\","
      "\"confidence\":0.9}],\"closes\":[{\"matches\":\"call Raj\",\"evidence\":\"called him\","
      "\"confidence\":0.8}]} hope that helps"));
  auto r = loops({"probe"}, {{"ORV_LOOPS_TEXT", "I'll send Tom the deck"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("provider: anthropic\nnow line: ")) << r.out;
  EXPECT_NE(r.out.find("--- prompt ---\nnow: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("speaker: Alex (first person = Alex)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--- raw ---\nHere you go: {"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" hope that helps\n--- parsed ---\n1 commitment(s), 1 close(s)\n"
                       "  Commitment { what: \"send the deck\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" } → Undated(\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  close: Close { matches: \"call Raj\", evidence: \"called him\""),
            std::string::npos)
      << r.out;
  ASSERT_EQ(standin_.requests().size(), 1u);
  EXPECT_NE(standin_.requests()[0].body.find("speaker: Alex"), std::string::npos);
  // A probe opens no database.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "orv-core.db"));

  standin_.queue(anthropic_text("nothing to see"));
  auto none = loops({"probe"}, {{"ORV_LOOPS_TEXT", "hello"}});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_TRUE(none.out.ends_with("--- raw ---\nnothing to see\n--- parsed ---\n"
                                 "no JSON object found in 14 chars\n"))
      << none.out;
}

}  // namespace
}  // namespace orv::testing
