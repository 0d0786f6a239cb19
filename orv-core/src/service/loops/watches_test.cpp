// The watches store on a real, migrated orv-core.db: cancel, arm, fire, the
// due read, the hourly count, deadlines and the cadence.
#include "loops/watches.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"

namespace orv::loops::watches {
namespace {

// Rows are seeded with plain SQL because arm_watch can only write the armed state, while these
// tests also need fired and superseded ones.
class LoopWatchCancel : public testing::CoreDbTest {
 protected:
  // The id is a plain word, not a derived one, since cancel looks only at id and state.
  void arm(const std::string& id, const std::string& state,
           std::optional<std::string> fired_at = std::nullopt) {
    auto done = db_->with([&](db::Connection& c) {
      return c.execute(
          "INSERT INTO loop_watches (id, loop_name, subject, trigger_kind, armed_at, fired_at, "
          "state) VALUES (?1, 'capture_gap', 'source:x', 'time', '2025-01-01 00:00:00', ?2, ?3)",
          id, fired_at, state);
    });
    // A fatal assertion leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    ASSERT_TRUE(done) << done.error().chain();
  }
  std::pair<std::string, std::optional<std::string>> row(const std::string& id) {
    std::pair<std::string, std::optional<std::string>> out;
    db_->with([&](db::Connection& c) {
      auto st = c.prepare("SELECT state, fired_at FROM loop_watches WHERE id = ?1");
      if (!st) {
        ADD_FAILURE() << st.error().chain();
        return;
      }
      EXPECT_TRUE(st->bind(1, id));
      auto stepped = st->step();
      // Both a failed step and an absent row end here, before a column is read; the caller then
      // gets an empty pair.
      if (!stepped || !*stepped) {
        ADD_FAILURE() << "no row " << id;
        return;
      }
      out = {st->column_text(0), st->column_optional_text(1)};
    });
    return out;
  }
};

TEST_F(LoopWatchCancel, OnlyAnArmedWatchIsCancelledAndOnlyOnce) {
  ASSERT_NO_FATAL_FAILURE(arm("w1", "armed"));
  auto first = cancel(*db_, "w1");
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(*first);
  EXPECT_EQ(row("w1").first, "cancelled");
  // A repeated cancel is a successful call that answers false, not an error.
  auto again = cancel(*db_, "w1");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(row("w1").first, "cancelled");
}

TEST_F(LoopWatchCancel, OtherStatesAndUnknownIdsAnswerFalseAndKeepTheirRow) {
  ASSERT_NO_FATAL_FAILURE(arm("fired", "fired", "2025-01-02 03:04:05"));
  ASSERT_NO_FATAL_FAILURE(arm("superseded", "superseded"));
  // An armed row that is not addressed shows that the statement touches no other id.
  ASSERT_NO_FATAL_FAILURE(arm("neighbour", "armed"));
  for (const char* id : {"fired", "superseded", "missing", ""}) {
    auto r = cancel(*db_, id);
    ASSERT_TRUE(r) << id << ": " << r.error().chain();
    EXPECT_FALSE(*r) << id;
  }
  // Comparing the whole pair also proves that the firing time was left as it was.
  EXPECT_EQ(row("fired"), (std::pair<std::string, std::optional<std::string>>{
                              "fired", "2025-01-02 03:04:05"}));
  EXPECT_EQ(row("superseded").first, "superseded");
  EXPECT_EQ(row("neighbour").first, "armed");
}

TEST_F(LoopWatchCancel, AMissingTableIsTheDatabaseError) {
  auto dropped = db_->with([](db::Connection& c) { return c.execute("DROP TABLE loop_watches"); });
  ASSERT_TRUE(dropped) << dropped.error().chain();
  auto r = cancel(*db_, "w1");
  ASSERT_FALSE(r);
  // The text is SQLite's own message, so the error must reach the caller with its cause intact and
  // not as a plain false.
  EXPECT_NE(r.error().chain().find("no such table: loop_watches"), std::string::npos)
      << r.error().chain();
}

}  // namespace
}  // namespace orv::loops::watches

namespace orv::loops::watches {
namespace {

class LoopWatchStore : public testing::CoreDbTest {
 protected:
  // The braces evaluate their members in order, so watch_id reads the subject before it is moved
  // into its field. Putting the move first would hash a moved-from string.
  LoopWatch watch(std::string subject, std::optional<std::string> fire_at,
                  std::optional<std::string> payload = "{\"n\":1}") {
    return LoopWatch{.id = watch_id("capture-gap", subject, "idle"),
                     .loop_name = "capture-gap",
                     .subject = std::move(subject),
                     .trigger_kind = "idle",
                     .fire_at = std::move(fire_at),
                     .payload_json = std::move(payload)};
  }
  void sql(const std::string& text) {
    auto done = db_->with([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(done) << done.error().chain();
  }
  std::vector<LoopWatch> all() {
    // Sorting by id means sorting by digest, so the order is stable but unrelated to subject or
    // arming order.
    auto rows = query_watches(*db_, std::string("SELECT ") + std::string(kWatchColumns) +
                                        " FROM loop_watches ORDER BY id");
    EXPECT_TRUE(rows) << rows.error().chain();
    return rows ? *rows : std::vector<LoopWatch>{};
  }
  // NULL comes back as "<null>", so tests can compare it like other text; a database error throws
  // from value().
  std::string text(const std::string& q) {
    return db_->with([&](db::Connection& c) { return c.query_optional_text(q); })
        .value()
        .value_or("<null>");
  }
};

TEST(WatchId, IsTheFindingRuleWithTheTriggerKind) {
  // The digest is pinned because stored rows depend on it: under a changed rule, arming an
  // existing watch would insert a second row beside the old one.
  EXPECT_EQ(watch_id("capture-gap", "source:x", "idle"), "2b4b43b98f8d89a7");
}

TEST_F(LoopWatchStore, ArmingTwiceKeepsOneRowAndReArmsAFiredOne) {
  ASSERT_TRUE(arm_watch(*db_, watch("s", "2030-01-01 00:00:00")));
  // SQLite's datetime has one-second steps, so two armings in a row could carry the same time.
  // Moving the first far back makes the refresh visible.
  sql("UPDATE loop_watches SET armed_at = '2020-01-01 00:00:00'");
  ASSERT_TRUE(arm_watch(*db_, watch("s", "2031-01-01 00:00:00", "{\"n\":2}")));
  auto rows = all();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], watch("s", "2031-01-01 00:00:00", "{\"n\":2}"));
  EXPECT_NE(text("SELECT armed_at FROM loop_watches"), "2020-01-01 00:00:00");

  auto fired = mark_fired(*db_, rows[0].id);
  ASSERT_TRUE(fired);
  EXPECT_TRUE(*fired);
  const std::string fired_at = text("SELECT fired_at FROM loop_watches");
  // Ten minutes ago lies inside the hourly window, which the count after re-arming depends on.
  sql("UPDATE loop_watches SET fired_at = datetime('now', '-10 minutes')");
  auto twice = mark_fired(*db_, rows[0].id);
  ASSERT_TRUE(twice);
  EXPECT_FALSE(*twice);
  // A fired watch can no longer be cancelled, and the attempt must leave its state alone.
  auto cancelled = cancel(*db_, rows[0].id);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  EXPECT_EQ(text("SELECT state FROM loop_watches"), "fired");

  // Arming is the way back from fired to armed; the old firing time has to survive it.
  ASSERT_TRUE(arm_watch(*db_, watch("s", "2032-01-01 00:00:00")));
  EXPECT_EQ(text("SELECT state FROM loop_watches"), "armed");
  EXPECT_NE(text("SELECT fired_at FROM loop_watches"), "<null>");
  // Still counted until an hour after it fired, armed again or not.
  EXPECT_EQ(*fired_in_last_hour(*db_, "capture-gap"), 1);
  EXPECT_EQ(*fired_in_last_hour(*db_, "staleness"), 0);
  // 61 minutes is just past the window, so the same row drops out of the count.
  sql("UPDATE loop_watches SET fired_at = datetime('now', '-61 minutes')");
  EXPECT_EQ(*fired_in_last_hour(*db_, "capture-gap"), 0);
  (void)fired_at;
}

TEST_F(LoopWatchStore, DueWatchesAreArmedPastDeadlineEarliestFirst) {
  // The later deadline is armed first, so returning rows in insertion order would fail the test.
  ASSERT_TRUE(arm_watch(*db_, watch("late", "2020-02-01 00:00:00")));
  ASSERT_TRUE(arm_watch(*db_, watch("early", "2020-01-01 00:00:00", std::nullopt)));
  ASSERT_TRUE(arm_watch(*db_, watch("future", "2999-01-01 00:00:00")));
  ASSERT_TRUE(arm_watch(*db_, watch("no-deadline", std::nullopt)));
  // This deadline lies between the other two past ones, so a cancelled watch that slipped through
  // would show up in the middle of the result.
  ASSERT_TRUE(arm_watch(*db_, watch("gone", "2020-01-15 00:00:00")));
  ASSERT_TRUE(*cancel(*db_, watch_id("capture-gap", "gone", "idle")));
  auto due = due_watches(*db_);
  ASSERT_TRUE(due) << due.error().chain();
  ASSERT_EQ(due->size(), 2u);
  EXPECT_EQ((*due)[0].subject, "early");
  EXPECT_EQ((*due)[0].payload_json, std::nullopt);
  EXPECT_EQ((*due)[1].subject, "late");
}

TEST_F(LoopWatchStore, QueryBindsParametersAndRefusesNullLeadingColumns) {
  ASSERT_TRUE(arm_watch(*db_, watch("a", "2020-01-01 00:00:00")));
  const std::vector<std::string> params = {"a"};
  auto by_subject = query_watches(
      *db_, std::string("SELECT ") + std::string(kWatchColumns) + " FROM loop_watches WHERE subject = ?1",
      params);
  ASSERT_TRUE(by_subject);
  EXPECT_EQ(by_subject->size(), 1u);
  // The NULL stands in the subject's place, one of the four columns that are read as required
  // text.
  EXPECT_FALSE(query_watches(*db_, "SELECT id, loop_name, NULL, trigger_kind, fire_at, event_kind, "
                                   "payload_json FROM loop_watches"));
  // One placeholder and no parameters: the call must fail, not run with the placeholder as NULL
  // and return an empty list.
  EXPECT_FALSE(query_watches(*db_, "SELECT " + std::string(kWatchColumns) +
                                       " FROM loop_watches WHERE subject = ?1"));  // unbound
}

TEST_F(LoopWatchStore, DeadlinesAreSqliteInstants) {
  auto now = fire_at_after(*db_, 0);
  ASSERT_TRUE(now) << now.error().chain();
  EXPECT_EQ(*now, text("SELECT datetime('now')"));
  auto hour = fire_at_after(*db_, 3600);
  ASSERT_TRUE(hour);
  EXPECT_EQ(*hour, text("SELECT datetime('now', '+3600 seconds')"));
  // 19 is the length of "YYYY-MM-DD HH:MM:SS", the form that due_watches needs for its text
  // comparison.
  EXPECT_EQ(hour->size(), 19u);
}

TEST(MedianGap, TableOfSeries) {
  struct Case {
    std::vector<std::int64_t> instants;
    std::optional<std::int64_t> gap;
  };
  // In 100, 100, 160 the zero gap is dropped and 60 remains; 100, 130, 190, 210 gives 30, 60, 20,
  // whose middle value after sorting is 30. The empty results come from too few instants (two or
  // none) and from a series that only runs backwards.
  const Case cases[] = {
      {{100, 160, 220}, 60},        {{100, 100, 160}, 60},     {{100, 130, 190, 210}, 30},
      {{100, 110, 130, 160, 200}, 25}, {{100, 101, 103}, 1},   {{100, 200}, std::nullopt},
      {{300, 200, 100}, std::nullopt}, {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(median_gap(c.instants), c.gap) << c.instants.size();
}

}  // namespace
}  // namespace orv::loops::watches
