// The run log on a real core file: the lateness measured at start, the
// grading and run count at close, the delivery and commitment reads, the
// daily count and the metadata read.
#include "db/task_runs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/user_time.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;

// Runs the run log operations against a fresh database file for each test. The helpers add a task,
// insert an open run with a chosen lateness and read the results back as text, so that a test can
// close a run through Database and compare the whole row at once. Tests that depend on the clock
// either give the times as fixed text or place their rows relative to SQLite's own 'now', so they
// hold on any day.
class TaskRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fatal assertion matters: db_ is dereferenced by every test and must not be left unset.
    auto opened = Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
  }
  std::int64_t task(std::string_view schedule, std::string_view type) {
    auto id = db_->add_scheduled_task("t", schedule, type, "query", "x", false, std::nullopt,
                                      std::nullopt);
    EXPECT_TRUE(id) << id.error().chain();
    exec(*db_, "UPDATE scheduled_tasks SET enabled = 0");  // lets the next fixture reuse the name
    // A failed add is reported above; -1 merely lets the helper return.
    return id.value_or(-1);
  }
  // A run opened by hand, with the lateness the start would have measured.
  std::int64_t run(std::int64_t task_id, std::optional<std::int64_t> lateness_s) {
    // The two times are always 300 s apart, whatever lateness is passed. That does no harm,
    // because the close grades the stored lateness_s and does not measure again.
    exec(*db_,
         "INSERT INTO scheduled_task_runs (task_id, task_name, scheduled_for, started_at, status, "
         "lateness_s) VALUES (" +
             std::to_string(task_id) +
             ", 't', '2026-03-01T07:05:00.000Z', '2026-03-01 07:10:00', "
             "'running', " +
             (lateness_s ? std::to_string(*lateness_s) : "NULL") + ")");
    // Ids grow with each insert here, so the highest one belongs to the row just added.
    return std::stoll(one(*db_, "SELECT MAX(id) FROM scheduled_task_runs"));
  }
  // Gives status|reason|graded|verdict|finished, for example "degraded|sent 3 lines; started 301s
  // after it was due|1|late|1". The ifnull calls are needed because one NULL operand would make
  // the whole concatenation NULL.
  std::string row(std::int64_t run_id) {
    return one(*db_,
               "SELECT status || '|' || ifnull(reason, 'NULL') || '|' || lateness_graded || '|' || "
               "ifnull(lateness_verdict, 'NULL') || '|' || (finished_at IS NOT NULL) FROM "
               "scheduled_task_runs WHERE id = " +
                   std::to_string(run_id));
  }
  std::string run_count(std::int64_t task_id) {
    return one(*db_, "SELECT run_count FROM scheduled_tasks WHERE id = " + std::to_string(task_id));
  }

  // Members are destroyed in reverse order, so db_ lets go of the database before the directory
  // that holds its file is destroyed. Keep dir_ declared first.
  orv::testing::TempDir dir_;
  DatabasePtr db_;
};

TEST_F(TaskRuns, LatenessIsTheJuliandayDifferenceCutTowardZero) {
  struct Case {
    std::string_view started_at;
    std::optional<std::int64_t> lateness;
  };
  // All are measured from 07:05:00. 70 s reads 69 and 301 s reads 300, since the difference lands
  // just below the whole number; 60 s early reads -59, which shows the cut goes toward zero and
  // not down.
  const Case cases[] = {
      {"2026-03-01 07:06:10", 69}, {"2026-03-01 07:05:01", 0},   {"2026-03-01 07:10:01", 300},
      {"2026-03-01 07:05:00", 0},  {"2026-03-01 07:04:00", -59},
  };
  db_->with([&](Connection& c) {
    for (const auto& k : cases)
      EXPECT_EQ(run_lateness_seconds(c, k.started_at, "2026-03-01T07:05:00.000Z"), k.lateness)
          << k.started_at;
    // Unreadable text must give nothing, not a lateness of 0.
    EXPECT_EQ(run_lateness_seconds(c, "2026-03-01 07:05:00", "soon"), std::nullopt);
  });
}

TEST_F(TaskRuns, AStartStoresTheSlotAndItsLatenessOrNullWhenUnreadable) {
  // Written in the scheduler's own form with 'T', milliseconds and 'Z', so the conversion is
  // tested along with the insert.
  const std::string an_hour_ago =
      one(*db_, "SELECT strftime('%Y-%m-%dT%H:%M:%S.000Z', 'now', '-3600 seconds')");
  // No task 7 is created: opening a run does not look the task up.
  auto late = db_->start_task_run(7, "digest", an_hour_ago);
  auto unreadable = db_->start_task_run(7, "digest", "next tuesday");
  auto slotless = db_->start_task_run(7, "digest", std::nullopt);
  ASSERT_TRUE(late && unreadable && slotless);
  const std::int64_t lateness = std::stoll(
      one(*db_, "SELECT lateness_s FROM scheduled_task_runs WHERE id = " + std::to_string(*late)));
  // The expected value is 3600, less the second that the cut may take. The margin also covers a
  // clock that ticks between building the slot and starting the run.
  EXPECT_GE(lateness, 3598);
  EXPECT_LE(lateness, 3602);
  // The slot text is kept even though it gave no lateness. The last field checks that started_at
  // has the form datetime() itself writes, which the lateness calculation reads.
  EXPECT_EQ(
      one(*db_,
          "SELECT task_id || '|' || task_name || '|' || status || '|' || scheduled_for || '|' || "
          "ifnull(lateness_s, 'NULL') || '|' || ifnull(finished_at, 'NULL') || '|' || "
          "(started_at = datetime(started_at)) FROM scheduled_task_runs WHERE id = " +
              std::to_string(*unreadable)),
      "7|digest|running|next tuesday|NULL|NULL|1");
  EXPECT_EQ(one(*db_,
                "SELECT ifnull(scheduled_for, 'NULL') || '|' || ifnull(lateness_s, 'NULL') FROM "
                "scheduled_task_runs WHERE id = " +
                    std::to_string(*slotless)),
            "NULL|NULL");

  // The row must come out closed, with equal start and finish times.
  ASSERT_TRUE(db_->record_deferred_run(7, "digest", "orv-core process limit (9 running, limit 5)"));
  EXPECT_EQ(one(*db_,
                "SELECT status || '|' || reason || '|' || (started_at = finished_at) FROM "
                "scheduled_task_runs ORDER BY id DESC LIMIT 1"),
            "deferred|orv-core process limit (9 running, limit 5)|1");
}

TEST_F(TaskRuns, ClosingGradesTheLatenessAgainstTheTaskAndCountsTheRun) {
  struct Case {
    std::string_view schedule, type;
    std::optional<std::int64_t> lateness;
    std::string_view status;
    std::optional<std::string_view> reason;
    std::string expected;
    std::string count_after;
  };
  // The first two cases fix the limit for a "15m" schedule: 300 s is on time, 301 s is late. A
  // NULL lateness stays ungraded but is still counted. 'running' and 'deferred' are graded and get
  // a finish time, yet leave the count at 0, while an unknown status counts.
  const Case cases[] = {
      {"15m", "every", 301, "did_the_job", std::nullopt,
       "degraded|produced output, but started 301s after it was due|1|late|1", "1"},
      {"15m", "every", 300, "did_the_job", std::nullopt, "did_the_job|NULL|1|on_time|1", "1"},
      {"15m", "every", 301, "did_the_job", "sent 3 lines",
       "degraded|sent 3 lines; started 301s after it was due|1|late|1", "1"},
      // A late failure stays what it was; only "did_the_job" is downgraded.
      {"15m", "every", 5000, "could_not", "timeout", "could_not|timeout|1|late|1", "1"},
      {"15m", "every", std::nullopt, "did_the_job", std::nullopt, "did_the_job|NULL|0|NULL|1", "1"},
      {"15m", "every", 10, "running", std::nullopt, "running|NULL|1|on_time|1", "0"},
      {"15m", "every", 10, "deferred", "busy", "deferred|busy|1|on_time|1", "0"},
      {"15m", "every", 10, "whatever", std::nullopt, "whatever|NULL|1|on_time|1", "1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.status) + " " + (k.lateness ? std::to_string(*k.lateness) : "NULL"));
    // Each case gets a task of its own, so run_count starts from 0 and the expected count is that
    // of a single close.
    const std::int64_t t = task(k.schedule, k.type);
    const std::int64_t r = run(t, k.lateness);
    ASSERT_TRUE(db_->finish_task_run(r, k.status, k.reason, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt));
    EXPECT_EQ(row(r), k.expected);
    EXPECT_EQ(run_count(t), k.count_after);
  }
}

TEST_F(TaskRuns, ClosingARunOfADeletedTaskLeavesItUngradedAndCountsNothing) {
  const std::int64_t t = task("15m", "every");
  // A bystander with the same schedule, to show that the close does not count the run on some
  // other task.
  const std::int64_t other = task("15m", "every");
  // 5000 s would be late on this schedule, so an unchanged 'did_the_job' shows that no grade is
  // given once the schedule is gone.
  const std::int64_t r = run(t, 5000);
  ASSERT_TRUE(db_->delete_scheduled_task(t));
  // Passes false for the delivery, which must be stored as 0 and not as NULL, since the delivery
  // read treats the two differently.
  ASSERT_TRUE(db_->finish_task_run(r, "did_the_job", std::nullopt, 1234, "relay:phone", false,
                                   R"({"spawned":true})"));
  EXPECT_EQ(row(r), "did_the_job|NULL|0|NULL|1");
  EXPECT_EQ(
      one(*db_,
          "SELECT output_chars || '|' || delivered_to || '|' || delivery_ok || '|' || meta FROM "
          "scheduled_task_runs WHERE id = " +
              std::to_string(r)),
      R"(1234|relay:phone|0|{"spawned":true})");
  EXPECT_EQ(run_count(other), "0");

  // A run that does not exist: nothing written, no error.
  const std::string before =
      one(*db_, "SELECT group_concat(status || ifnull(finished_at, '-')) FROM scheduled_task_runs");
  // The update matches no row, which SQLite does not regard as an error, so the close succeeds and
  // the log must read as before.
  EXPECT_TRUE(db_->finish_task_run(9999, "did_the_job", std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt));
  EXPECT_EQ(
      one(*db_, "SELECT group_concat(status || ifnull(finished_at, '-')) FROM scheduled_task_runs"),
      before);
}

TEST_F(TaskRuns, ADeliveryCountsUnlessItFailedWithinTheWindow) {
  // One target per rule: a failed delivery, one with no recorded result, one that is too old and
  // one two days old.
  exec(*db_, R"sql(
    INSERT INTO scheduled_task_runs (task_id, task_name, started_at, status, delivered_to, delivery_ok) VALUES
      (1, 't', datetime('now'), 'did_the_job', 'relay:phone', 0),
      (1, 't', datetime('now'), 'did_the_job', 'chat:a', NULL),
      (1, 't', datetime('now', '-40 days'), 'did_the_job', 'mail:b', 1),
      (1, 't', datetime('now', '-2 days'), 'did_the_job', 'mail:c', 1);
  )sql");
  EXPECT_FALSE(db_->target_delivered_within_days("relay:phone", 30).value());
  // NULL in delivery_ok counts as delivered; the 0 of relay:phone does not.
  EXPECT_TRUE(db_->target_delivered_within_days("chat:a", 30).value());
  EXPECT_FALSE(db_->target_delivered_within_days("mail:b", 30).value());
  // The same two-day-old row is inside a window of 3 days and outside one of 1.
  EXPECT_TRUE(db_->target_delivered_within_days("mail:c", 3).value());
  EXPECT_FALSE(db_->target_delivered_within_days("mail:c", 1).value());
}

TEST_F(TaskRuns, TheAwaitedCommitmentIsTheOpenLoopOfTheNewestReminder) {
  // Run ids rise in the order listed and the newest match wins. The fourth run has no commitment
  // flag and the third points to a closed loop, so the second, with loop 2, is the answer for
  // telegram. The slack run points to an open loop but finished 100 hours ago.
  exec(*db_, R"sql(
    INSERT INTO open_loops (id, kind, host_opened, opened_at, closed_at) VALUES
      (1, 'commitment', 'h', '2026-01-01 00:00:00', NULL),
      (2, 'commitment', 'h', '2026-01-01 00:00:00', NULL),
      (3, 'commitment', 'h', '2026-01-01 00:00:00', '2026-01-02 00:00:00');
    INSERT INTO scheduled_task_runs (task_id, task_name, started_at, finished_at, status, delivered_to, meta) VALUES
      (1, 't', datetime('now'), datetime('now'), 'did_the_job', 'telegram:42', '{"commitment":true,"loop_id":1}'),
      (1, 't', datetime('now'), datetime('now'), 'did_the_job', 'telegram:42', '{"commitment":true,"loop_id":2}'),
      (1, 't', datetime('now'), datetime('now'), 'did_the_job', 'telegram:42', '{"commitment":true,"loop_id":3}'),
      (1, 't', datetime('now'), datetime('now'), 'did_the_job', 'telegram:42', '{"loop_id":1}'),
      (1, 't', datetime('now', '-100 hours'), datetime('now', '-100 hours'), 'did_the_job', 'slack:9',
       '{"commitment":true,"loop_id":1}');
  )sql");
  auto loop = db_->find_awaiting_commitment_loop("telegram", 72);
  ASSERT_TRUE(loop) << loop.error().chain();
  ASSERT_TRUE(*loop);
  EXPECT_EQ((**loop)["id"], 2);  // loop 3 is closed
  // 100 hours lies outside a window of 72 and inside the 200 tried next.
  EXPECT_EQ(db_->find_awaiting_commitment_loop("slack", 72).value(), std::nullopt);
  EXPECT_TRUE(db_->find_awaiting_commitment_loop("slack", 200).value());
  // -5 builds the modifier "--5 hours", which SQLite cannot parse; datetime() then gives NULL and
  // the comparison matches no row.
  EXPECT_EQ(db_->find_awaiting_commitment_loop("telegram", -5).value(), std::nullopt);
}

TEST_F(TaskRuns, TheDailyCountIsTodaysOnThePersonsClockAndMetadataReadsAsText) {
  EXPECT_EQ(db_->get_daily_run_count().value(), 0);
  // Yesterday's 12 must not show up as today's count, which stays 0 until today has a row.
  exec(*db_, "INSERT INTO scheduler_daily_runs VALUES ('" + user_time::date_days_ago(1) + "', 12)");
  EXPECT_EQ(db_->get_daily_run_count().value(), 0);
  exec(*db_, "INSERT INTO scheduler_daily_runs VALUES ('" + user_time::today_text() + "', 3)");
  EXPECT_EQ(db_->get_daily_run_count().value(), 3);

  // An absent key reads as nothing, not as empty text.
  EXPECT_EQ(db_->get_metadata("scheduler.last_user_zone"), std::nullopt);
  exec(*db_, "INSERT INTO metadata VALUES ('scheduler.last_user_zone', 'Europe/Berlin')");
  EXPECT_EQ(db_->get_metadata("scheduler.last_user_zone"), "Europe/Berlin");
}

}  // namespace
}  // namespace orv::db
