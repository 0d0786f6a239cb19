// The extraction queue on a real core file: the writes, the claim rules at
// their boundaries, quota parking, finishing calls on rows that are no longer
// claimed, the statistics, the silent failures, and claims from several
// processes at once.
#include "db/extraction_queue.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db::extraction_queue {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;

// Drives the queue the way its callers do, through functions that take a path, while a connection
// of the test's own writes rows by hand and reads them back as one '|'-joined string. The clock
// cannot be injected, so ages are made by writing `updated_at` in the past, and checks exact to
// the second run inside a probe that is repeated until no second boundary fell into it. The tests
// without the fixture cover a file with no schema, a folder in place of the file, the two text
// functions for quota errors, and forked processes sharing one file.
constexpr std::string_view kRow =
    "SELECT state || '|' || span_start || '|' || span_end || '|' || attempts || '|' || "
    "ifnull(last_error, 'NULL') || '|' || facts_written FROM extraction_queue ";

// Runs `probe` until one run starts and ends within the same wall-clock
// second, and returns that run's answer: the ages the tests set are whole
// seconds of SQLite's clock, and a run that straddles a second boundary would
// see one second more than it set.
//
// The second is read from the clock SQLite reads ('now' is the precise
// wall clock): time() may come from a coarse clock that turns a few
// milliseconds late, and would miss a boundary SQLite saw.
template <class T>
T within_one_second(const std::function<T()>& probe) {
  // Cut to whole seconds since 1970, so two equal readings mean that no second boundary was
  // crossed between them.
  const auto second = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Assigned afresh by each run, so T must be default-constructible and assignable.
  T answer{};
  // Ten tries bound the loop. If each one straddles a boundary, the last answer is returned
  // anyway. A probe may run several times, so it has to set up its own row again instead of
  // relying on what an earlier run left.
  for (int i = 0; i < 10; ++i) {
    const auto before = second();
    answer = probe();
    if (second() == before) break;
  }
  return answer;
}

// Holds a migrated core file and one connection that stays open while the queue functions open
// theirs on the same path. The member order matters: `path_` is built from `dir_`, and `db_` is
// released before `dir_` is destroyed.
class ExtractionQueue : public ::testing::Test {
 protected:
  // A failed assertion here keeps googletest from running the test body, so the tests can use
  // `db_` without checking it.
  void SetUp() override {
    auto db = Database::new_(path_.string());
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
  }

  // One row written by hand, updated `age` seconds ago.
  void put(std::string_view id, std::string_view state, int start, int end, int attempts,
           std::string_view last_error_sql, int age, std::string_view source = "gateway") {
    // `last_error_sql` is spliced in as an SQL expression: text needs its own quotes ("'boom'"),
    // NULL goes in bare, and a park time can be computed by SQLite itself. REPLACE drops an
    // existing row with the same source and id, so `facts_written` starts at 0 again on each call.
    exec(*db_,
         "INSERT OR REPLACE INTO extraction_queue (source, conversation_id, span_start, "
         "span_end, state, attempts, last_error, updated_at) VALUES ('" +
             std::string(source) + "', '" + std::string(id) + "', " + std::to_string(start) + ", " +
             std::to_string(end) + ", '" + std::string(state) + "', " + std::to_string(attempts) +
             ", " + std::string(last_error_sql) + ", datetime('now', '-" + std::to_string(age) +
             " seconds'))");
  }
  void age(std::string_view id, int seconds) {
    // Matches on the id alone, so it ages that conversation in every lane.
    exec(*db_, "UPDATE extraction_queue SET updated_at = datetime('now', '-" +
                   std::to_string(seconds) + " seconds') WHERE conversation_id = '" +
                   std::string(id) + "'");
  }
  std::string row(std::string_view id, std::string_view source = "gateway") {
    // The fields are state, span start, span end, attempts, last error and facts. The `ifnull` in
    // `kRow` is needed because joining a NULL with || would turn the whole string into NULL.
    return one(*db_, std::string(kRow) + "WHERE source = '" + std::string(source) +
                         "' AND conversation_id = '" + std::string(id) + "'");
  }
  std::string updated_at(std::string_view id) {
    // Has no filter on source: a test that keeps the same id in two lanes would match two rows
    // here.
    return one(*db_, "SELECT updated_at FROM extraction_queue WHERE conversation_id = '" +
                         std::string(id) + "'");
  }
  // The id claimed from a fresh single-row queue state, or "" for none.
  std::string claim(std::int64_t grace = 600) {
    auto c = claim_next(path_, "gateway", grace);
    return c ? c->conversation_id : "";
  }
  std::int64_t now() {
    // Read through SQLite, so it is the same clock that `put` computes its ages from.
    return std::stoll(one(*db_, "SELECT CAST(strftime('%s','now') AS INTEGER)"));
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "orv-core.db";
  DatabasePtr db_;
};

TEST_F(ExtractionQueue, EnqueueWidensTheSpanAndReopensOnlyFinishedRows) {
  // `clock_kept` tells whether `updated_at` must survive the call. Keeping it matters for failed
  // and extracting rows, whose back-off and lease are measured from it: new messages must not
  // prolong either.
  struct Case {
    std::string state;
    int start, end;
    std::string expected;
    bool clock_kept;
  };
  const std::vector<Case> cases = {
      {"done", 1, 9, "pending|10|20|0|NULL|0", false},
      {"skipped", 3, 9, "pending|3|20|0|NULL|0", false},
      {"failed", 5, 9, "failed|5|20|0|NULL|0", true},
      {"extracting", 5, 9, "extracting|5|20|0|NULL|0", true},
      {"pending", 5, 30, "pending|5|30|0|NULL|0", true},
  };
  for (const Case& c : cases) {
    // An age of 500 seconds makes a rewritten clock show, since the stored time has a resolution
    // of one second.
    put("c", c.state, c.start, c.end, 0, "NULL", 500);
    const std::string before = updated_at("c");
    // Enqueues 10 to 20 over each row. The failed row at 5 to 9 becomes 5 to 20, the pending one
    // at 5 to 30 stays as it is, and the done one at 1 to 9 restarts at 10 because its old
    // messages are finished.
    enqueue(path_, "gateway", "c", 10, 20);
    EXPECT_EQ(row("c"), c.expected) << c.state;
    EXPECT_EQ(updated_at("c") == before, c.clock_kept) << c.state;
  }
  enqueue(path_, "gateway", "new", 4, 7);
  EXPECT_EQ(row("new"), "pending|4|7|0|NULL|0");
  // Lanes are separate rows.
  enqueue(path_, "import", "new", 1, 2);
  EXPECT_EQ(row("new"), "pending|4|7|0|NULL|0");
  EXPECT_EQ(row("new", "import"), "pending|1|2|0|NULL|0");
}

TEST_F(ExtractionQueue, RecordsOutcomesWithoutAClaim) {
  record_failed(path_, "import", "c", 1, 5, "boom");
  // The second failure raises the count to 2 and replaces the error text.
  record_failed(path_, "import", "c", 1, 6, "boom again");
  EXPECT_EQ(row("c", "import"), "failed|1|6|2|boom again|0");
  // A skip keeps the failure count; a success clears it and sums the facts.
  record_skipped(path_, "import", "c", 7, 8, "no_complete_turn");
  EXPECT_EQ(row("c", "import"), "skipped|7|8|2|no_complete_turn|0");
  // The span is replaced, not widened: 7 to 8 becomes 9 to 10 and then 11 to 12, while the facts
  // add up to 3 + 4 = 7.
  record_done(path_, "import", "c", 9, 10, 3);
  record_done(path_, "import", "c", 11, 12, 4);
  EXPECT_EQ(row("c", "import"), "done|11|12|0|NULL|7");
  // A quota error parks without counting.
  record_failed(path_, "import", "c", 13, 14, R"({"error":{"code":"daily_pot"}})");
  // The park time depends on the clock, so a pattern stands in for it, with the underscores
  // escaped to match literally. The attempts are 0 because the success before cleared them and the
  // quota error added none.
  EXPECT_EQ(one(*db_,
                "SELECT state || '|' || attempts || '|' || (last_error LIKE "
                "'budget\\_parked:% daily\\_pot' ESCAPE '\\') FROM extraction_queue"),
            "failed|0|1");
  record_skipped(path_, "history", "fresh", 2, 3, "no_complete_turn");
  EXPECT_EQ(row("fresh", "history"), "skipped|2|3|0|no_complete_turn|0");
}

TEST_F(ExtractionQueue, FailedRowsWaitTheirBackOff) {
  // attempts → seconds of back-off.
  const std::vector<std::pair<int, int>> backoff = {{1, 60},   {2, 300},   {3, 1500},
                                                    {4, 7200}, {5, 43200}, {7, 43200}};
  for (const auto& [attempts, wait] : backoff) {
    // Both forms are tried because a comparison with NULL yields NULL in SQL, which a claim
    // condition would treat as not true; a failure without a text must still come back after its
    // wait.
    for (const char* last_error : {"'boom'", "NULL"}) {
      const auto claimed_at = [&](int seconds) {
        return within_one_second<std::string>([&] {
          put("c", "failed", 1, 2, attempts, last_error, seconds);
          return claim();
        });
      };
      // Tests both sides of each limit: with 2 attempts a row aged 299 seconds stays and one aged
      // 300 is claimed. Seven attempts wait as long as five, so the last step holds for higher
      // counts.
      EXPECT_EQ(claimed_at(wait - 1), "") << attempts << " " << last_error;
      EXPECT_EQ(claimed_at(wait), "c") << attempts << " " << last_error;
      // The claim changes the state but keeps attempts and error, so a later failure counts on
      // from there.
      EXPECT_EQ(row("c"), "extracting|1|2|" + std::to_string(attempts) + "|" +
                              (std::string(last_error) == "NULL" ? "NULL" : "boom") + "|0");
    }
  }
  // With no failure counted the wait is 0 seconds, so even a row updated just now is claimable.
  put("c", "failed", 1, 2, 0, "'boom'", 0);
  EXPECT_EQ(claim(), "c");
}

TEST_F(ExtractionQueue, ExtractingRowsAreTakenOverAfterTheLease) {
  const auto claimed_at = [&](int seconds) {
    return within_one_second<std::string>([&] {
      put("c", "extracting", 1, 2, 3, "'boom'", seconds);
      return claim();
    });
  };
  EXPECT_EQ(claimed_at(899), "");
  EXPECT_EQ(claimed_at(900), "c");
  // Taking over a lease that ran out does not count as a failure: attempts stay at 3.
  EXPECT_EQ(row("c"), "extracting|1|2|3|boom|0");
  // The takeover stamps the row anew, which starts a new lease and keeps the next claimer away.
  // One second of difference is allowed, as the check may run in the following second.
  EXPECT_EQ(one(*db_, "SELECT updated_at = datetime('now') OR updated_at = datetime('now', '-1 second') "
                          "FROM extraction_queue"), "1");
}

TEST_F(ExtractionQueue, OnlyAwaitingReplySkipsComeBackAfterTheGrace) {
  // `reason` is an SQL expression, as in `put`, so the texts below carry their own quotes.
  const auto claimed_at = [&](std::string_view reason, int seconds) {
    return within_one_second<std::string>([&] {
      put("c", "skipped", 1, 2, 0, reason, seconds);
      return claim(120);
    });
  };
  EXPECT_EQ(claimed_at("'awaiting_reply'", 119), "");
  EXPECT_EQ(claimed_at("'awaiting_reply'", 120), "c");
  // The reason is compared exactly: even a trailing blank makes it a different one. At an age of
  // 1000000 seconds, the reason alone can be what keeps these rows back.
  for (const char* other : {"'time_budget'", "'no_complete_turn'", "'awaiting_reply '", "NULL"})
    EXPECT_EQ(claimed_at(other, 1000000), "") << other;
  put("c", "done", 1, 2, 0, "NULL", 1000000);
  EXPECT_EQ(claim(), "");
}

TEST_F(ExtractionQueue, ParkedRowsWaitForTheirResetTime) {
  // A parked row has attempts 0 and an old clock: only the park holds it.
  const auto claimed_with_until = [&](int from_now) {
    return within_one_second<std::string>([&] {
      put("c", "failed", 1, 2, 0,
          "'budget_parked:' || (CAST(strftime('%s','now') AS INTEGER) + " +
              std::to_string(from_now) + ") || ' daily_pot'",
          100000);
      return claim();
    });
  };
  // The limit is inclusive: a park that ends in one second still holds, and one that ends in the
  // current second does not.
  EXPECT_EQ(claimed_with_until(1), "");
  EXPECT_EQ(claimed_with_until(0), "c");
  // A marker without a number parks until the Unix time 0: claimable.
  put("c", "failed", 1, 2, 0, "'budget_parked:soon daily_pot'", 0);
  EXPECT_EQ(claim(), "c");
}

TEST_F(ExtractionQueue, ClaimsTheSmallestSpanStartOfItsSource) {
  put("late", "pending", 30, 40, 0, "NULL", 0);
  // One attempt and an age of 60 seconds put this row exactly at the end of its back-off, so it
  // competes with the pending ones.
  put("early", "failed", 10, 20, 1, "'x'", 60);
  put("other-lane", "pending", 1, 2, 0, "NULL", 0, "import");
  // Starts at 5, before both claimable rows, but its lease is only 10 seconds old and so it must
  // be passed over.
  put("held", "extracting", 5, 6, 0, "NULL", 10);
  auto first = claim_next(path_, "gateway", 600);
  ASSERT_TRUE(first);
  // The claim reports the one failure from before it; claiming adds none.
  EXPECT_EQ(*first, (QueueClaim{"early", 10, 20, 1}));
  EXPECT_EQ(claim(), "late");
  // Both earlier claims now hold fresh leases, so nothing is left in this lane.
  EXPECT_EQ(claim(), "");
  EXPECT_EQ(row("other-lane", "import"), "pending|1|2|0|NULL|0");
}

TEST_F(ExtractionQueue, FinishingAClaim) {
  // complete: the rest of a grown span goes back to pending.
  put("c", "extracting", 10, 25, 2, "'old'", 5);
  complete_claim(path_, "gateway", "c", 20, 3);
  EXPECT_EQ(row("c"), "pending|21|25|0|NULL|3");
  put("c", "extracting", 10, 25, 2, "'old'", 5);
  // The processed end equals the span end, so nothing remains: the row is done and keeps its span
  // of 10 to 25. Success clears the two attempts and the old error in both cases.
  complete_claim(path_, "gateway", "c", 25, 4);
  EXPECT_EQ(row("c"), "done|10|25|0|NULL|4");

  put("c", "extracting", 10, 25, 2, "'old'", 5);
  // Messages 10 to 17 are done, so the span moves to 18 to 25. Progress clears the attempts
  // although the row ends as skipped.
  complete_claim_partial(path_, "gateway", "c", 17, 2, "time_budget");
  EXPECT_EQ(row("c"), "skipped|18|25|0|time_budget|2");

  put("c", "extracting", 10, 25, 2, "'old'", 5);
  // The text is stored whole, line break included, and the attempts go from 2 to 3.
  fail_claim(path_, "gateway", "c", "timeout\ncaused by: network");
  EXPECT_EQ(row("c"), "failed|10|25|3|timeout\ncaused by: network|0");
  // The parked instant is the write's clock reading plus 660 s: any second
  // between a reading before the write and one after it.
  const bool parked = within_one_second<bool>([&] {
    put("c", "extracting", 10, 25, 2, "'old'", 5);
    const auto from = now();
    // The announced 600 seconds plus a margin of 60 give the 660 below. The attempts stay at 2,
    // since a quota error is not counted.
    fail_claim(path_, "gateway", "c", R"(429 {"code":"cloud_global","resets_in_seconds":600})");
    const std::string got = one(*db_, "SELECT attempts || '|' || last_error FROM extraction_queue");
    for (auto t = from; t <= now(); ++t)
      if (got == "2|budget_parked:" + std::to_string(t + 660) + " cloud_global") return true;
    return false;
  });
  EXPECT_TRUE(parked) << row("c");

  put("c", "extracting", 10, 25, 2, "'old'", 5);
  // The finishing write stamps the row with its own instant: between a
  // reading of the clock taken before it and one taken after, however long a
  // loaded machine takes between the two.
  const std::string before = one(*db_, "SELECT datetime('now')");
  // Unlike a completion, a skip leaves the two attempts standing and replaces only the error text.
  skip_claim(path_, "gateway", "c", "awaiting_reply");
  const std::string after = one(*db_, "SELECT datetime('now')");
  EXPECT_EQ(row("c"), "skipped|10|25|2|awaiting_reply|0");
  const std::string stamped = updated_at("c");
  // Comparing as text works because SQLite's datetime format runs from year to second with fixed
  // widths, so text order is time order.
  EXPECT_TRUE(stamped >= before && stamped <= after) << before << " " << stamped << " " << after;
}

TEST_F(ExtractionQueue, FinishingCallsLeaveRowsThatAreNoLongerClaimed) {
  const std::vector<std::pair<std::string, std::function<void()>>> finishers = {
      {"complete_claim", [&] { complete_claim(path_, "gateway", "c", 99, 5); }},
      {"complete_claim_partial",
       [&] { complete_claim_partial(path_, "gateway", "c", 99, 5, "time_budget"); }},
      {"fail_claim", [&] { fail_claim(path_, "gateway", "c", "late failure"); }},
      {"skip_claim", [&] { skip_claim(path_, "gateway", "c", "awaiting_reply"); }},
  };
  for (const auto& [name, finish] : finishers) {
    // The four states other than extracting: a late finish may meet a row in any of them.
    for (const char* state : {"pending", "failed", "done", "skipped"}) {
      put("c", state, 10, 20, 1, "'kept'", 50);
      const std::string before = row("c") + updated_at("c");
      finish();
      // The clock is part of the comparison, because a write that only refreshed it would still
      // shift the row's back-off or grace.
      EXPECT_EQ(row("c") + updated_at("c"), before) << name << " on " << state;
    }
    // The same conversation in another lane is not this claim.
    put("c", "extracting", 10, 20, 1, "'kept'", 50, "import");
    const std::string other = row("c", "import");
    finish();
    EXPECT_EQ(row("c", "import"), other) << name;
    // Removes the import row too: `updated_at` looks up by id alone and would otherwise match two
    // rows for the next finisher.
    exec(*db_, "DELETE FROM extraction_queue");
  }
}

TEST_F(ExtractionQueue, InBackoff) {
  struct Case {
    std::string name;
    std::string state;
    int attempts;
    std::string last_error;
    int age;
    bool expected;
  };
  // The parked cases give the row an age that points the other way, so the marker must decide:
  // 99999 seconds old but still parked, or brand new with the park over. A marker without a number
  // leaves the decision to the attempts, and 59 seconds is short of the 60 for one failure.
  const std::vector<Case> cases = {
      {"299 s after a second failure", "failed", 2, "'boom'", 299, true},
      {"300 s after a second failure", "failed", 2, "'boom'", 300, false},
      {"no failure counted", "failed", 0, "NULL", 0, false},
      {"park not over", "failed", 0,
       "'budget_parked:' || (CAST(strftime('%s','now') AS INTEGER) + 30) || ' daily_pot'", 99999,
       true},
      {"park over", "failed", 0,
       "'budget_parked:' || (CAST(strftime('%s','now') AS INTEGER) - 1) || ' daily_pot'", 0, false},
      {"park marker without a number falls back", "failed", 1, "'budget_parked: x'", 59, true},
      {"not failed", "pending", 5, "'boom'", 0, false},
  };
  for (const Case& c : cases) {
    const bool answer = within_one_second<bool>([&] {
      put("c", c.state, 1, 2, c.attempts, c.last_error, c.age);
      return in_backoff(path_, "gateway", "c");
    });
    EXPECT_EQ(answer, c.expected) << c.name;
  }
  EXPECT_FALSE(in_backoff(path_, "gateway", "missing"));
}

TEST_F(ExtractionQueue, PendingSpansOfAnImportJob) {
  const std::string deferred =
      "'deferred: an earlier conversation in this batch failed; retried before the job closes'";
  put("job_1:b", "failed", 20, 21, 2, "'boom'", 0, "import");
  put("job_1:a", "skipped", 10, 11, 0, deferred, 0, "import");
  put("job_1:c", "skipped", 5, 6, 0, "'no_complete_turn'", 0, "import");
  put("job_1:d", "done", 1, 2, 0, "NULL", 0, "import");
  // Would match if the underscore in the pattern acted as LIKE's wildcard, so it shows that the
  // escape works.
  put("jobX1:e", "failed", 1, 2, 1, "'boom'", 0, "import");
  put("job_1:f", "failed", 1, 2, 1, "'boom'", 0, "history");
  // Row a comes first by its span start of 10, although b was inserted before it. Other skips,
  // finished rows and other lanes are left out.
  EXPECT_EQ(pending_spans(path_, "job\\_1:%"),
            (std::vector<PendingSpan>{{"job_1:a", 10, 11, 0, "skipped"},
                                      {"job_1:b", 20, 21, 2, "failed"}}));
  EXPECT_TRUE(pending_spans(dir_.path(), "%").empty());
}

TEST_F(ExtractionQueue, StatsOfAnEmptyAndAFilledQueue) {
  auto empty = stats(path_);
  ASSERT_TRUE(empty) << empty.error().chain();
  // An empty table must give zeros, where an SQL SUM over no rows would give NULL.
  EXPECT_EQ(std::vector<std::int64_t>({empty->done, empty->failed, empty->skipped, empty->pending,
                                       empty->extracting, empty->total_facts_written}),
            std::vector<std::int64_t>(6, 0));
  EXPECT_EQ(empty->oldest_pending_secs, std::nullopt);
  EXPECT_TRUE(empty->recent_failures.empty());
  EXPECT_EQ(empty->last_cycle_secs_ago, std::nullopt);

  // Twelve failures, the newest updated last; one with no error text.
  for (int i = 0; i < 12; ++i)
    put("f" + std::to_string(i), "failed", i, i, i,
        i == 11 ? "NULL" : "'e" + std::to_string(i) + "'", 1000 - i, i % 2 ? "import" : "gateway");
  put("p1", "pending", 1, 1, 0, "NULL", 40);
  put("p2", "pending", 1, 1, 0, "NULL", 7000);
  put("x", "extracting", 1, 1, 0, "NULL", 1);
  put("d", "done", 1, 1, 0, "NULL", 1);
  put("s", "skipped", 1, 1, 0, "'awaiting_reply'", 1);
  exec(*db_, "UPDATE extraction_queue SET facts_written = 4 WHERE conversation_id IN ('d', 'f3')");
  touch_cycle(path_);

  auto s = within_one_second<Result<QueueStats>>([&] {
    // Aged again in each run, so that the 7000 seconds are exact when `stats` reads them.
    age("p2", 7000);
    return stats(path_);
  });
  ASSERT_TRUE(s) << s.error().chain();
  // The facts are 4 each from d and f3: the sum takes in rows of every state, not just done ones.
  EXPECT_EQ(std::vector<std::int64_t>({s->done, s->failed, s->skipped, s->pending, s->extracting,
                                       s->total_facts_written}),
            (std::vector<std::int64_t>{1, 12, 1, 2, 1, 8}));
  EXPECT_EQ(s->oldest_pending_secs, 7000);
  ASSERT_EQ(s->recent_failures.size(), 10u);
  const QueueFailure newest = s->recent_failures[0];
  // The age is set to 0 on both sides because the failures were written outside the probe; it is
  // checked as a range below. The empty text is what a NULL error reads as.
  EXPECT_EQ(
      (QueueFailure{newest.source, newest.conversation_id, newest.attempts, 0, newest.last_error}),
      (QueueFailure{"import", "f11", 11, 0, ""}));
  // Written 989 s back, a moment before the read.
  EXPECT_GE(newest.age_secs, 989);
  EXPECT_LE(newest.age_secs, 991);
  // Row f11 is the newest, so ten entries reach back to f2, and f0 and f1 fall off.
  EXPECT_EQ(s->recent_failures[9].conversation_id, "f2");
  EXPECT_LE(s->last_cycle_secs_ago.value_or(-1), 1);
  // Catches a missing heartbeat, whose -1 would pass the upper limit above.
  EXPECT_GE(s->last_cycle_secs_ago.value_or(-1), 0);
  EXPECT_EQ(one(*db_,
                "SELECT value = datetime('now') OR value = datetime('now', '-1 second') "
                "FROM metadata WHERE key = 'extraction_last_cycle_at'"),
            "1");
}

TEST(ExtractionQueueFile, WorksInAFileThatWasNeverMigrated) {
  TempDir dir;
  const auto fresh = dir.path() / "fresh.db";
  enqueue(fresh, "gateway", "c", 1, 2);
  ASSERT_TRUE(std::filesystem::exists(fresh));
  auto c = claim_next(fresh, "gateway", 0);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (QueueClaim{"c", 1, 2, 0}));

  // The same table and index as the migrated core file.
  auto migrated = Database::new_((dir.path() / "orv-core.db").string());
  ASSERT_TRUE(migrated) << migrated.error().message();
  auto raw = orv::testing::open_core(fresh);
  // The index that SQLite makes by itself for the primary key has a NULL `sql`, so the filter
  // leaves only the statements that were written out. Sorting by name makes the result independent
  // of creation order.
  const std::string catalogue =
      "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master WHERE tbl_name = "
      "'extraction_queue' AND sql IS NOT NULL ORDER BY name)";
  EXPECT_EQ(orv::testing::squeeze(one(*raw, catalogue)),
            orv::testing::squeeze(one(**migrated, catalogue)));
  // Without a metadata table the heartbeat has nowhere to go, and stats
  // reports no cycle.
  touch_cycle(fresh);
  auto s = stats(fresh);
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->extracting, 1);
  EXPECT_EQ(s->last_cycle_secs_ago, std::nullopt);
}

TEST(ExtractionQueueFile, FailuresAreSilentUnlessDebugIsSet) {
  TempDir dir;
  // A folder where the file should be: every open fails.
  const auto unusable = dir.path();
  // Each name must equal the operation name in the error line, since the expected prefix is built
  // from it.
  const std::vector<std::pair<std::string, std::function<void()>>> writers = {
      {"enqueue", [&] { enqueue(unusable, "gateway", "c", 1, 2); }},
      {"claim_next", [&] { EXPECT_EQ(claim_next(unusable, "gateway", 0), std::nullopt); }},
      {"fail_claim", [&] { fail_claim(unusable, "gateway", "c", "x"); }},
      {"skip_claim", [&] { skip_claim(unusable, "gateway", "c", "x"); }},
      {"record_done", [&] { record_done(unusable, "gateway", "c", 1, 2, 3); }},
      {"touch_cycle", [&] { touch_cycle(unusable); }},
      {"record_failed", [&] { record_failed(unusable, "gateway", "c", 1, 2, "x"); }},
      {"complete_claim", [&] { complete_claim(unusable, "gateway", "c", 2, 1); }},
      {"record_skipped", [&] { record_skipped(unusable, "gateway", "c", 1, 2, "x"); }},
      {"complete_claim_partial",
       [&] { complete_claim_partial(unusable, "gateway", "c", 2, 1, "x"); }},
  };
  for (const auto& [name, call] : writers) {
    {
      // Lives in its own block so that it ends before the second `ScopedEnv` sets the same
      // variable.
      ScopedEnv debug("DEBUG", nullptr);
      ::testing::internal::CaptureStderr();
      call();
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << name;
    }
    ScopedEnv debug("DEBUG", "");
    ::testing::internal::CaptureStderr();
    call();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[extraction-queue] " + name + " failed (non-fatal): ")) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
    // One line per failure, so an error with several causes must not bring line breaks of its own.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  ScopedEnv debug("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(in_backoff(unusable, "gateway", "c"));
  EXPECT_TRUE(pending_spans(unusable, "%").empty());
  // The reads print nothing even with DEBUG set; `stats` hands its error to the caller, while the
  // other two fall back to false and an empty list.
  EXPECT_FALSE(stats(unusable).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ExtractionQueueQuota, ParkMarkers) {
  const std::int64_t now = 1'700'000'000;  // 1700000000 mod 86400 = 80000
  struct Case {
    std::string text;
    std::optional<std::string> marker;
  };
  // For daily_pot the seconds are held between 60 and 93600, or taken as 3600 when absent, and 60
  // are added: 30 gives now + 120. free_daily_global ignores the seconds and waits for the next
  // UTC midnight, 86400 - 80000 = 6400 seconds away, plus 60. cloud_global uses the seconds when
  // given and midnight otherwise. The code must follow its key without a blank, in this exact
  // case.
  const std::vector<Case> cases = {
      {R"({"code":"daily_pot","resets_in_seconds":30})", "budget_parked:1700000120 daily_pot"},
      {R"({"code":"daily_pot","resets_in_seconds":999999})", "budget_parked:1700093660 daily_pot"},
      {R"({"code":"daily_pot","resets_in_seconds":93600})", "budget_parked:1700093660 daily_pot"},
      {R"(429: {"code":"daily_pot"})", "budget_parked:1700003660 daily_pot"},
      {R"({"code":"free_daily_global","resets_in_seconds":30})",
       "budget_parked:1700006460 free_daily_global"},
      {R"({"code":"cloud_global","resets_in_seconds":7200})",
       "budget_parked:1700007260 cloud_global"},
      {R"({"code":"cloud_global"})", "budget_parked:1700006460 cloud_global"},
      // The table's order decides, not the position in the text.
      {R"({"code":"cloud_global"} {"code":"daily_pot"})", "budget_parked:1700003660 daily_pot"},
      {R"({"code": "daily_pot"})", std::nullopt},
      {R"({"code":"DAILY_POT"})", std::nullopt},
      {"connection refused", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(quota_park_marker(c.text, now), c.marker) << c.text;
  // At midnight a whole day; the clock before 1970 reads as 0.
  EXPECT_EQ(quota_park_marker(R"("code":"free_daily_global")", 86400 * 3),
            "budget_parked:345660 free_daily_global");
  EXPECT_EQ(quota_park_marker(R"("code":"free_daily_global")", -5),
            "budget_parked:86460 free_daily_global");
}

TEST(ExtractionQueueQuota, ResetSeconds) {
  // The first occurrence wins, leading zeros are accepted, and reading stops at the first
  // character that is not a digit. The largest 64-bit value still fits; one more gives nothing
  // instead of a wrapped number. A blank or a sign before the digits also gives nothing.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {R"({"resets_in_seconds":42})", 42},
      {R"({"resets_in_seconds":42,"resets_in_seconds":7})", 42},
      {R"("resets_in_seconds":0012x)", 12},
      {R"("resets_in_seconds":9223372036854775807)", 9223372036854775807},
      {R"("resets_in_seconds":9223372036854775808)", std::nullopt},
      {R"("resets_in_seconds": 42)", std::nullopt},
      {R"("resets_in_seconds":-42)", std::nullopt},
      {R"("resets_in_seconds":)", std::nullopt},
      {R"(resets_in_seconds:42)", std::nullopt},
  };
  for (const auto& [text, secs] : cases) EXPECT_EQ(quota_reset_secs(text), secs) << text;
}

// Several processes claim from one queue at once: each row goes to one of
// them, never to two.
TEST(ExtractionQueueFile, ConcurrentProcessesNeverClaimTheSameRow) {
  TempDir dir;
  const auto path = dir.path() / "orv-core.db";
  {
    // Closed at the end of this block, before the fork: a SQLite connection must not be carried
    // into a child process.
    auto db = Database::new_(path.string());
    ASSERT_TRUE(db) << db.error().message();
  }
  constexpr int kRows = 60;
  constexpr int kProcesses = 6;
  for (int i = 0; i < kRows; ++i) enqueue(path, "gateway", "c" + std::to_string(i), i, i);

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // One file per child, so the children share nothing but the queue.
      std::ofstream out(dir.path() / ("claims" + std::to_string(p)));
      int misses = 0;
      // A claim lost to a lock held past the busy wait reads as "nothing":
      // keep going a little before concluding the queue is empty.
      while (misses < 3) {
        if (auto c = claim_next(path, "gateway", 0)) {
          // Flushed at once, so a claim is on record even if the child ends early.
          out << c->conversation_id << "\n" << std::flush;
          misses = 0;
        } else {
          ++misses;
        }
      }
      // Closed by hand because `_exit` runs no destructors. Leaving through `_exit` also keeps the
      // child from going on with the parent's test run or flushing its copied output buffers.
      out.close();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // All children must have ended before their files are read, or claims could be missing from the
  // count.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A multiset keeps an id that was claimed twice. Rows that the children left behind after three
  // misses are claimed by the parent below, so giving up early does not count as a loss.
  std::multiset<std::string> claimed;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(dir.path() / ("claims" + std::to_string(p)));
    for (std::string id; std::getline(in, id);) claimed.insert(id);
  }
  while (auto c = claim_next(path, "gateway", 0)) claimed.insert(c->conversation_id);
  // 60 claims in total and 60 different ids together mean that no row was lost and none was handed
  // out twice.
  EXPECT_EQ(claimed.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(std::set<std::string>(claimed.begin(), claimed.end()).size(),
            static_cast<std::size_t>(kRows));
}

}  // namespace
}  // namespace orv::db::extraction_queue
