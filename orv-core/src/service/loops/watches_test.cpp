// Cancelling loop watches on a real, migrated orv-core.db.
#include "loops/watches.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/database.h"
#include "support/core_db.h"

namespace orv::loops::watches {
namespace {

class LoopWatchCancel : public testing::CoreDbTest {
 protected:
  void arm(const std::string& id, const std::string& state,
           std::optional<std::string> fired_at = std::nullopt) {
    auto done = db_->with([&](db::Connection& c) {
      return c.execute(
          "INSERT INTO loop_watches (id, loop_name, subject, trigger_kind, armed_at, fired_at, "
          "state) VALUES (?1, 'capture_gap', 'source:x', 'time', '2025-01-01 00:00:00', ?2, ?3)",
          id, fired_at, state);
    });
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
  auto again = cancel(*db_, "w1");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(row("w1").first, "cancelled");
}

TEST_F(LoopWatchCancel, OtherStatesAndUnknownIdsAnswerFalseAndKeepTheirRow) {
  ASSERT_NO_FATAL_FAILURE(arm("fired", "fired", "2025-01-02 03:04:05"));
  ASSERT_NO_FATAL_FAILURE(arm("superseded", "superseded"));
  ASSERT_NO_FATAL_FAILURE(arm("neighbour", "armed"));
  for (const char* id : {"fired", "superseded", "missing", ""}) {
    auto r = cancel(*db_, id);
    ASSERT_TRUE(r) << id << ": " << r.error().chain();
    EXPECT_FALSE(*r) << id;
  }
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
  EXPECT_NE(r.error().chain().find("no such table: loop_watches"), std::string::npos)
      << r.error().chain();
}

}  // namespace
}  // namespace orv::loops::watches
