// The extraction-health loop over a real, migrated orv-core.db.
#include "loops/extraction_health.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "loops/findings.h"
#include "support/core_db.h"

namespace orv::loops::extraction_health {
namespace {

// The inputs sit on both sides of each unit change, and the odd ones go through the conversion to
// whole seconds: -3.7 is cut toward zero, not-a-number becomes 0 and 1e300 saturates at the
// largest 64-bit integer before the division by 3600.
TEST(ExtractionHealthText, DurationsNeverUseSingularForms) {
  const std::vector<std::pair<double, std::string>> seconds = {
      {0, "0 seconds"},       {1, "1 seconds"},         {89, "89 seconds"},
      {89.99, "89 seconds"},  {90, "1 minutes"},        {5399, "89 minutes"},
      {5400, "1 hours"},      {-3.7, "-3 seconds"},     {std::nan(""), "0 seconds"},
      {1e300, std::to_string(std::numeric_limits<std::int64_t>::max() / 3600) + " hours"},
  };
  for (const auto& [in, text] : seconds) EXPECT_EQ(seconds_phrase(in), text) << in;
  const std::vector<std::pair<std::int64_t, std::string>> minutes = {
      {-5, "-5 minutes"}, {1, "1 minutes"},    {89, "89 minutes"}, {90, "1 hours"},
      {2879, "47 hours"}, {2880, "2 days"},
  };
  for (const auto& [in, text] : minutes) EXPECT_EQ(minutes_phrase(in), text) << in;
}

// Only the backlog fields are set. The empty optionals keep lag and stalled silent although rows
// are pending, so the size check also proves the three conditions independent.
TEST(ExtractionHealthFindings, BacklogGrowsStrictlyOnEveryDay) {
  ExtractionHealthSnapshot s;
  s.pending = 12;
  s.excluded_imports = 2;  // pending now 10
  s.pending_24h = 8;
  s.pending_48h = 6;
  s.pending_72h = 5;
  std::vector<LoopFinding> out = build_findings(s, "2025-03-04");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].loop_name, "extraction-health");
  EXPECT_EQ(out[0].subject, "queue:backlog");
  EXPECT_EQ(out[0].bucket, "2025-03-04");
  EXPECT_EQ(out[0].severity, "notice");
  EXPECT_EQ(out[0].title, "The extraction backlog has grown for 3 days running");
  EXPECT_EQ(out[0].detail,
            "10 conversations are waiting to be turned into memory, up from 8 a day ago and 5 "
            "three days ago. Anything still in this queue has not taught orv anything yet.");
  // Compared as text, which pins the compact form and the ascending key order as well as the
  // numbers.
  EXPECT_EQ(out[0].evidence_json,
            R"({"excluded_imports":2,"pending_24h":8,"pending_48h":6,"pending_72h":5,"pending_now":10})");

  s.pending_48h = 8;  // 10 > 8 = 8 > 5: not strict
  EXPECT_TRUE(build_findings(s, "b").empty());
  // Puts the strict growth back, so that the imports alone explain the silence: 12 - 12 leaves
  // nothing pending.
  s.pending_48h = 6;
  s.excluded_imports = 12;  // every pending row an import
  EXPECT_TRUE(build_findings(s, "b").empty());
}

// 4.0 lies just above 3 × 1.234 = 3.702. `pending` stays 0, which keeps the other two findings
// out.
TEST(ExtractionHealthFindings, LagAboveThreeTimesLastWeek) {
  ExtractionHealthSnapshot s;
  s.p50_24h_s = 4.0;
  s.p50_7d_s = 1.234;
  std::vector<LoopFinding> out = build_findings(s, "b");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].subject, "queue:lag");
  EXPECT_EQ(out[0].severity, "notice");
  EXPECT_EQ(out[0].title, "Conversations are taking much longer to become memory than usual");
  // The detail cuts 1.234 to 1, while the evidence rounds it. Here both give 1; the next pair
  // tells them apart.
  EXPECT_EQ(out[0].detail, "Today the typical wait is 4 seconds, against 1 seconds over the past week.");
  EXPECT_EQ(out[0].evidence_json,
            R"({"multiple":3.24,"p50_24h_s":4.0,"p50_7d_s":1.0,"threshold":3.0})");

  // 100.5 is a half, so the evidence rounds it away from zero to 101, while the detail cuts it to
  // 100 seconds and then to 1 minute. The multiple comes from the unrounded values: 812.4 / 100.5
  // is about 8.084, kept as 8.08.
  s.p50_24h_s = 812.4;
  s.p50_7d_s = 100.5;
  out = build_findings(s, "b");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].detail,
            "Today the typical wait is 13 minutes, against 1 minutes over the past week.");
  EXPECT_EQ(out[0].evidence_json,
            R"({"multiple":8.08,"p50_24h_s":812.0,"p50_7d_s":101.0,"threshold":3.0})");

  // The silent cases in turn: exactly three times, a week of zero, no weekly value, no daily
  // value.
  for (auto [day, week] : std::vector<std::pair<std::optional<double>, std::optional<double>>>{
           {3.0, 1.0}, {5.0, 0.0}, {5.0, std::nullopt}, {std::nullopt, 1.0}}) {
    s.p50_24h_s = day;
    s.p50_7d_s = week;
    EXPECT_TRUE(build_findings(s, "b").empty()) << day.value_or(-1) << "/" << week.value_or(-1);
  }
}

// All three pending rows are imports: the backlog sees none of them, the stalled check sees all
// three.
TEST(ExtractionHealthFindings, StalledFromAnHourWithoutMovementAndCountsImports) {
  ExtractionHealthSnapshot s;
  s.pending = 3;
  s.excluded_imports = 3;
  // The lowest value that raises the finding; 59 further down is the highest that does not. Sixty
  // is also below the 90 where `minutes_phrase` changes to hours, hence "60 minutes" in the
  // detail.
  s.minutes_since_transition = 60;
  s.oldest_pending_min = 2880;
  std::vector<LoopFinding> out = build_findings(s, "b");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].subject, "queue:stalled");
  EXPECT_EQ(out[0].severity, "warn");
  EXPECT_EQ(out[0].title, "Extraction has stopped moving");
  EXPECT_EQ(out[0].detail,
            "3 conversation(s) are waiting and nothing has been processed for 60 minutes. The "
            "oldest has been waiting 2 days.");
  EXPECT_EQ(out[0].evidence_json,
            R"({"minutes_since_transition":60,"oldest_pending_min":2880,"pending":3,"threshold_min":60})");
  s.minutes_since_transition = 59;
  EXPECT_TRUE(build_findings(s, "b").empty());
  // No known last change means no finding, even with rows pending.
  s.minutes_since_transition = std::nullopt;
  EXPECT_TRUE(build_findings(s, "b").empty());
}

// Rows are inserted with SQL and dated relative to SQLite's own clock, the one the queries under
// test read, so a test can place a row at any age without waiting.
class ExtractionHealthQueue : public orv::testing::CoreDbTest {
 protected:
  // A row created `created_ago` and last changed `updated_ago` (SQLite
  // modifiers such as "-2 hours").
  void row(const std::string& id, const std::string& state, const std::string& created_ago,
           const std::string& updated_ago, const std::string& source = "gateway") {
    auto done = db_->with([&](db::Connection& c) {
      return c.execute(
          "INSERT INTO extraction_queue (source, conversation_id, state, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, datetime('now', ?4), datetime('now', ?5))",
          source, id, state, created_ago, updated_ago);
    });
    // A failed ASSERT leaves this helper but not the test that called it; a test that must stop
    // there needs ASSERT_NO_FATAL_FAILURE around the call.
    ASSERT_TRUE(done) << done.error().chain();
  }
  // A row done `done_ago` after a wait of `wait_s` seconds.
  void done_row(const std::string& id, int wait_s, const std::string& done_ago) {
    // SQLite applies the modifiers in turn: "-1 hours" and then "-10 seconds" puts the creation
    // ten seconds before the change. 'now' holds still within one statement step, so the wait is
    // exact.
    auto done = db_->with([&](db::Connection& c) {
      return c.execute(
          "INSERT INTO extraction_queue (source, conversation_id, state, created_at, updated_at) "
          "VALUES ('gateway', ?1, 'done', datetime('now', ?2, ?3), datetime('now', ?2))",
          id, done_ago, "-" + std::to_string(wait_s) + " seconds");
    });
    ASSERT_TRUE(done) << done.error().chain();
  }
  // The outer optional is empty when the subject has no row, the inner one when the row has no
  // resolution yet. With several rows for a subject it reports just the first one returned, so it
  // suits tests that leave a single row.
  std::optional<std::pair<std::string, std::optional<std::string>>> finding_state(
      const std::string& subject) {
    std::optional<std::pair<std::string, std::optional<std::string>>> out;
    db_->with([&](db::Connection& c) {
      auto st = c.prepare(
          "SELECT state, resolution FROM loop_findings WHERE loop_name = 'extraction-health' AND "
          "subject = ?1");
      ASSERT_TRUE(st) << st.error().chain();
      ASSERT_TRUE(st->bind(1, subject));
      auto r = st->step();
      if (r && *r) out = std::pair{st->column_text(0), st->column_optional_text(1)};
    });
    return out;
  }
  // The bucket differs from the one the tests pass to `run`, and so does the id. A pass therefore
  // cannot refresh this finding, only resolve it or leave it. The evidence must hold something, or
  // the store rejects it.
  void open_finding(const std::string& subject) {
    LoopFinding f{.loop_name = "extraction-health", .subject = subject, .bucket = "2025-01-01",
                  .severity = "notice", .title = "t", .evidence_json = R"({"a":1})"};
    ASSERT_TRUE(findings::upsert_finding(*db_, f));
  }
};

TEST_F(ExtractionHealthQueue, TypicalWaitIsTheMiddleOfTheFinishedRows) {
  auto wait = [&](const char* window) {
    return db_->with([&](db::Connection& c) { return typical_wait_secs(c, window); });
  };
  // With no finished row the average is NULL, which has to arrive as an empty optional and not as
  // 0.
  EXPECT_FALSE(wait("-24 hours"));
  done_row("a", 10, "-1 hours");
  done_row("b", 20, "-2 hours");
  done_row("c", 60, "-3 hours");
  done_row("old", 5000, "-3 days");
  ASSERT_TRUE(wait("-24 hours"));
  // Waits 10, 20 and 60 start at offset 1, so 20 and 60 are averaged. The row done three days ago
  // lies outside the window; counted in, it would shift the offset.
  EXPECT_NEAR(*wait("-24 hours"), 40.0, 0.01);
  done_row("d", 30, "-4 hours");
  // With four rows the offset is still 1, now on 20 and 30. The new row was inserted last but
  // sorts third: the waits decide, not the order of insertion.
  EXPECT_NEAR(*wait("-24 hours"), 25.0, 0.01);
  EXPECT_NEAR(*wait("-7 days"), 45.0, 0.01);  // 10 20 [30 60] 5000
}

// Every row is there for a boundary of one of the three past counts, and the done rows also feed
// the waits. The past counts ignore the present state, so d2 counts at 72 hours although it is
// done.
TEST_F(ExtractionHealthQueue, SnapshotOfTheQueue) {
  // Rows waiting X hours ago: created by then, changed since.
  row("p1", "pending", "-80 hours", "-1 hours");
  row("p2", "pending", "-50 hours", "-2 hours");
  row("p3", "pending", "-2 hours", "-2 hours", "import");
  row("d1", "done", "-30 hours", "-26 hours");  // done before 24 h ago, created after 48 h ago
  row("d2", "done", "-75 hours", "-70 hours");  // waiting 72 h ago only
  const ExtractionHealthSnapshot s = gather(*db_);
  EXPECT_EQ(s.pending, 3);
  EXPECT_EQ(s.excluded_imports, 1);
  EXPECT_EQ(s.pending_24h, 2);  // p1, p2
  EXPECT_EQ(s.pending_48h, 2);  // p1, p2
  EXPECT_EQ(s.pending_72h, 2);  // p1, d2
  // The latest change of the whole table is that of p1, one hour ago; d1 and d2 moved more than a
  // day before.
  EXPECT_EQ(s.minutes_since_transition, 60);
  // p1 again, the oldest pending row: 80 × 60 minutes.
  EXPECT_EQ(s.oldest_pending_min, 4800);
  ASSERT_TRUE(s.p50_7d_s);
  // d1 waited four hours and d2 five. Two rows start at offset 0, so both are averaged to 4.5
  // hours.
  EXPECT_NEAR(*s.p50_7d_s, (4 * 3600 + 5 * 3600) / 2.0, 1.0);
  // Both done rows finished more than 24 hours ago, which leaves the short window empty.
  EXPECT_FALSE(s.p50_24h_s);
}

TEST_F(ExtractionHealthQueue, AnEmptyQueueRaisesNothingAndResolvesTheLoopsFindings) {
  ASSERT_NO_FATAL_FAILURE(open_finding("queue:stalled"));
  ASSERT_NO_FATAL_FAILURE(open_finding("queue:lag"));
  // One finding is moved to 'acknowledged' so that both live states are seen to be resolved, not
  // just 'open'.
  auto acked = db_->with([](db::Connection& c) {
    return c.execute("UPDATE loop_findings SET state = 'acknowledged' WHERE subject = 'queue:lag'");
  });
  ASSERT_TRUE(acked);
  const ExtractionHealthSnapshot s = gather(*db_);
  // On an empty table the counts are 0 and the aggregates NULL, so nothing differs from a default
  // snapshot.
  EXPECT_EQ(s, ExtractionHealthSnapshot{});
  EXPECT_EQ(run(*db_, "2025-03-04"), 0u);
  EXPECT_EQ(finding_state("queue:stalled"), (std::pair<std::string, std::optional<std::string>>{
                                                "resolved", "auto"}));
  EXPECT_EQ(finding_state("queue:lag")->second, "auto");
}

TEST_F(ExtractionHealthQueue, AStalledQueueIsWrittenAndClearsWhenItMoves) {
  // An import suffices: 61 minutes without a change raises stalled, while the backlog leaves the
  // row out.
  row("p1", "pending", "-61 minutes", "-61 minutes", "import");
  EXPECT_EQ(run(*db_, "2025-03-04"), 1u);
  EXPECT_EQ(finding_state("queue:stalled")->first, "open");
  // Work moved a minute ago: no longer stalled.
  row("d1", "done", "-2 minutes", "-1 minutes");
  // p1 still waits, but the newest change is now a minute old. The pass raises nothing, and the
  // empty list of subjects resolves the finding of the pass before.
  EXPECT_EQ(run(*db_, "2025-03-04"), 0u);
  EXPECT_EQ(finding_state("queue:stalled")->second, "auto");
}

// Two findings are raised and one is refused, which shows that the loop carries on after a
// failure, counts what was accepted and leaves the refused subject's older finding open.
TEST_F(ExtractionHealthQueue, ARejectedFindingIsPrintedUncountedAndKeepsItsSubject) {
  ASSERT_NO_FATAL_FAILURE(open_finding("queue:stalled"));  // bucket 2025-01-01
  row("p1", "pending", "-100 hours", "-2 hours");
  row("p2", "pending", "-50 hours", "-2 hours");
  row("p3", "pending", "-30 hours", "-2 hours");
  row("p4", "pending", "-3 hours", "-2 hours");  // backlog 4 > 3 > 2 > 1, stalled 120 min
  // Created after `open_finding`, whose insert it would refuse as well. It fires on the INSERT of
  // the upsert, so the write fails inside SQLite, past the store's own checks.
  auto trig = db_->with([](db::Connection& c) {
    return c.execute_batch(
        "CREATE TRIGGER refuse_stalled BEFORE INSERT ON loop_findings WHEN NEW.subject = "
        "'queue:stalled' BEGIN SELECT RAISE(ABORT, 'refused stalled'); END");
  });
  ASSERT_TRUE(trig);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(*db_, "2025-03-04"), 1u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[extraction-health] finding rejected: "), std::string::npos) << err;
  EXPECT_NE(err.find("refused stalled"), std::string::npos) << err;
  EXPECT_EQ(finding_state("queue:backlog")->first, "open");
  EXPECT_EQ(finding_state("queue:stalled")->first, "open");  // the earlier one, not resolved
}

}  // namespace
}  // namespace orv::loops::extraction_health
