// `loops run` processes of the real orv-core over one project: two at once,
// and runs killed with SIGKILL at seeded random points, against the LLM
// stand-in. Every commitment must end up stored once, with its reminder, and
// the lane's cursor must never move back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "records/turn_event_rows.h"
#include "support/kill_child.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/time_text.h"

namespace orv::testing {
namespace {

using nlohmann::json;
using namespace std::chrono;

class CommitmentsLane : public ::testing::Test {
 protected:
  // The priming run has to come before any message: a first run does no backfill, so events
  // written earlier would be passed over and no commitment would come from them. The exact output
  // check pins the starting cursor at 0, on which the later cursor numbers rest.
  void SetUp() override {
    auto db = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    db_ = *db;
    const RunResult primed = run_orv({"loops", "run"}, options());
    ASSERT_EQ(primed.code, 0) << primed.out << primed.err;
    ASSERT_EQ(primed.out,
              "commitments: first run — watching from turn_events id 0 onward (no backfill), "
              "tz=user.timezone\n");
  }

  RunOptions options() const {
    RunOptions o = in_project(dir_.path());
    o.env.emplace_back("ORV_MEMORY_ROOT", dir_.path().string());
    o.env.emplace_back("ORV_TZ", "Europe/Berlin");
    o.env.emplace_back("ORV_STRUCTURED_MODE", "off");
    o.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "openai");
    o.env.emplace_back("ORV_OPENAI_BASE_URL", standin_.base_url());
    o.env.emplace_back("OPENAI_API_KEY", "sk-test-0123456789abcdef");
    o.env.emplace_back("ORV_MAX_PROCESSES", "1000");
    return o;
  }

  // Returns while the run is still going, so two can overlap or one can be killed midway. The
  // caller has to wait for the child or kill it.
  Result<process::Child> start_run() const {
    process::SpawnOptions o = orv_spawn_options({"loops", "run"}, options());
    o.register_child = true;
    return process::spawn(o);
  }

  // written_ keeps counting across calls, so turn ids and content hashes never repeat within a
  // case: after messages(3), the next call starts at turn-4.
  void messages(int n) {
    std::vector<records::TurnEventRow> rows;
    for (int i = 0; i < n; ++i) {
      records::TurnEventRow e;
      e.turn_id = fmt::format("turn-{}", ++written_);
      e.conversation_id = "conv";
      e.at = user_time::stored_text(user_time::UtcDateTime(system_clock::now()));
      e.kind = "user/message";
      e.content_hash = e.turn_id;
      e.payload = fmt::format("I'll send Dana the deck and the invoice, note {}", written_);
      rows.push_back(std::move(e));
    }
    ASSERT_TRUE(db_->write_turn_events(rows, {}));
  }

  // Every extraction answers the same three dated commitments.
  void answer_three(int delay_ms) {
    // The due time is worked out once, so every reply carries the same text. Position 10 is the
    // separator after a ten-character date; it becomes T, and Z is added to mark UTC.
    std::string due = user_time::stored_text(user_time::UtcDateTime(system_clock::now() + days(10)));
    due[10] = 'T';
    due += "Z";
    json commitments = json::array();
    for (const char* what : {"send Dana the deck", "pay the garage invoice", "call Raj about rent"})
      commitments.push_back(json{{"what", what}, {"party", "Dana"}, {"direction", "i_owe"},
                                 {"due_text", "in ten days"}, {"due_at", due},
                                 {"due_precision", "datetime"}, {"confidence", 0.9}});
    StandinReply reply = chat_text(json{{"commitments", commitments}, {"closes", json::array()}}.dump());
    reply.sticky = true;
    reply.delay_ms = delay_ms;
    standin_.queue(reply);
  }

  // what|count of loops|count of reminder tasks for them.
  std::vector<std::string> stored() {
    // The inner query counts the tasks named after each loop's id, the outer one adds them up per
    // text. A good row reads "call Raj about rent|1|1"; a loop stored twice with both reminders
    // would read |2|2, and one without its reminder |1|0.
    return texts(*db_,
                 "SELECT what || '|' || count(*) || '|' || sum(tasks) FROM (SELECT "
                 "json_extract(ref, '$.what') AS what, (SELECT count(*) FROM scheduled_tasks t "
                 "WHERE t.name = 'commitment:' || l.id) AS tasks FROM open_loops l) GROUP BY what "
                 "ORDER BY what");
  }
  std::int64_t cursor() {
    return std::stoll(one(*db_, "SELECT last_event_id FROM commitment_lane_state"));
  }

  TempDir dir_;
  LlmStandin standin_;
  db::DatabasePtr db_;
  // Messages written so far. In a fresh database this is also the id of the last event, which is
  // why the cursor can be compared with it.
  int written_ = 0;
};

// In the order stored() sorts by, so the vectors compare directly.
const std::vector<std::string> kEachOnce = {"call Raj about rent|1|1", "pay the garage invoice|1|1",
                                            "send Dana the deck|1|1"};

// Three messages, each answered with the same three commitments, make nine candidates for three
// stored loops. The 200 ms delay holds a run inside its extraction calls while the other one is at
// work.
TEST_F(CommitmentsLane, TwoRunsAtOnceStoreEveryCommitmentOnce) {
  messages(3);
  answer_three(200);
  auto a = start_run();
  auto b = start_run();
  ASSERT_TRUE(a && b);
  auto out_a = a->wait_with_output();
  auto out_b = b->wait_with_output();
  ASSERT_TRUE(out_a && out_b);
  EXPECT_TRUE(out_a->status.success()) << out_a->out << out_a->err;
  EXPECT_TRUE(out_b->status.success()) << out_b->out << out_b->err;
  EXPECT_EQ(stored(), kEachOnce);
  EXPECT_EQ(cursor(), 3);
  // The messages were read by one of the two runs only.
  EXPECT_EQ(standin_.requests().size(), 3u);
  // Had both runs counted the messages, these totals would be higher than 3.
  EXPECT_EQ(one(*db_, "SELECT turns_seen || '|' || calls FROM commitment_lane_state"), "3|3");
}

TEST_F(CommitmentsLane, KilledRunsLeaveEachCommitmentOnceWithItsReminder) {
  answer_three(15);
  KillDelays delays(milliseconds(400), 20260703);
  std::int64_t last = cursor();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    messages(3);
    auto victim = start_run();
    ASSERT_TRUE(victim) << victim.error().chain();
    auto killed = delays.kill(*victim);
    ASSERT_TRUE(killed) << killed.error().chain();
    const std::int64_t now = cursor();
    // A killed run may leave the cursor where it was or move it on, so equality is allowed.
    EXPECT_GE(now, last);
    last = now;
    // An early kill can leave nothing stored, and then there is nothing to check. Any row that
    // does exist must already have its reminder, so a kill between loop and task may not show a
    // loop alone.
    for (const std::string& row : stored()) EXPECT_TRUE(row.ends_with("|1|1")) << row;
  }
  // Without at least one run cut short, the rounds would prove nothing about kills.
  EXPECT_GT(delays.interrupted(), 0);

  // One undisturbed run picks up whatever the killed ones left unread. After ten rounds of three
  // messages the cursor must stand at 30.
  const RunResult finished = run_orv({"loops", "run"}, options());
  ASSERT_EQ(finished.code, 0) << finished.out << finished.err;
  EXPECT_EQ(stored(), kEachOnce);
  EXPECT_EQ(cursor(), written_);
  EXPECT_EQ(one(*db_, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace orv::testing
