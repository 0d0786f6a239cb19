/*
 * Exercises notification subscriptions against a real board store: adding, listing, counting
 * failures, advancing, pruning and removing. Each test starts with two tasks, t_a and t_b, because
 * a subscription must belong to an existing task. Actions go through the store's own methods,
 * while raw SQL sets up states those methods do not produce and checks what was really written.
 * Most listings are compared as "task target" texts in id order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "board/board_database.h"
#include "board/report_types.h"
#include "support/board_store.h"

namespace orv::board {
namespace {

class BoardSubs : public ::testing::Test {
 protected:
  // Inserted by raw SQL so that the ids are short and known, which the expected texts rely on.
  void SetUp() override {
    board_.exec(
        "INSERT INTO tasks (id, title, status) VALUES ('t_a', 'A', 'ready'), ('t_b', 'B', 'todo');");
  }

  // Returns -1 after recording the failure, so a test can go on without reading an id that is not
  // there.
  std::int64_t subscribe(std::string_view task, std::string_view target) {
    auto id = board_.db().add_notify_sub(task, target);
    EXPECT_TRUE(id) << id.error().chain();
    return id ? *id : -1;
  }

  // Flattens each subscription to "task target". Without an argument it lists every task; a failed
  // listing is recorded and gives an empty list.
  std::vector<std::string> targets(std::optional<std::string_view> task = std::nullopt) {
    auto subs = board_.db().notify_subs(task);
    EXPECT_TRUE(subs) << subs.error().chain();
    std::vector<std::string> out;
    if (subs)
      for (const auto& s : *subs) out.push_back(s.task_id + " " + s.delivery_target);
    return out;
  }

  orv::testing::BoardStore board_;
};

TEST_F(BoardSubs, SubscribingTwiceKeepsOneRowAndItsCounters) {
  const auto first = subscribe("t_a", "webhook:https://example.test/h");
  // Gives the row counters other than the defaults, so a second insert that replaced the row would
  // show as zeros.
  board_.exec("UPDATE board_notify_subs SET last_event_id = 9, consecutive_failures = 2;");
  EXPECT_EQ(subscribe("t_a", "webhook:https://example.test/h"), first);
  EXPECT_EQ(board_.one("SELECT count(*) || ' ' || last_event_id || ' ' || consecutive_failures "
                       "FROM board_notify_subs"),
            "1 9 2");
  const auto second = subscribe("t_a", "inapp:principal:p1");
  EXPECT_GT(second, first);

  // INSERT OR IGNORE skips duplicates but does not silence a foreign key error, so an unknown task
  // is still refused.
  auto missing = board_.db().add_notify_sub("t_missing", "inapp:principal:p1");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().chain().find("FOREIGN KEY"), std::string::npos) << missing.error().chain();
  EXPECT_EQ(board_.one("SELECT count(*) FROM board_notify_subs"), "2");
}

TEST_F(BoardSubs, AFailedReadBackLeavesNoSubscription) {
  // The trigger moves the new row out of the read-back's sight, so the
  // second statement finds nothing after the first one wrote.
  board_.exec(
      "CREATE TRIGGER test_hide_sub AFTER INSERT ON board_notify_subs BEGIN\n"
      "  UPDATE board_notify_subs SET delivery_target = 'moved:' || new.delivery_target WHERE id = new.id;\n"
      "END;");
  auto id = board_.db().add_notify_sub("t_a", "inapp:principal:p1");
  ASSERT_FALSE(id);
  // This is the error of the read-back, which shows that the insert itself went through.
  EXPECT_EQ(id.error().message(), "Query returned no rows");
  // A count of 0 means the insert and the trigger's change were both rolled back.
  EXPECT_EQ(board_.one("SELECT count(*) FROM board_notify_subs"), "0");
  // The store is not left in a transaction.
  board_.exec("DROP TRIGGER test_hide_sub;");
  EXPECT_GT(subscribe("t_a", "inapp:principal:p1"), 0);
}

TEST_F(BoardSubs, ListingIsByIdForAllOrOneTask) {
  // The tasks are subscribed in mixed order, so sorting by task or by target would give a
  // different list from sorting by id.
  subscribe("t_b", "channel:slack:C1");
  subscribe("t_a", "webhook:https://example.test/h");
  subscribe("t_b", "inapp:principal:p1");
  EXPECT_EQ(targets(), (std::vector<std::string>{"t_b channel:slack:C1", "t_a webhook:https://example.test/h",
                                                 "t_b inapp:principal:p1"}));
  EXPECT_EQ(targets("t_b"), (std::vector<std::string>{"t_b channel:slack:C1", "t_b inapp:principal:p1"}));
  // A task that exists but has no subscriptions gives an empty list, not an error.
  board_.exec("INSERT INTO tasks (id, title) VALUES ('t_c', 'C');");
  EXPECT_TRUE(targets("t_c").empty());

  auto subs = board_.db().notify_subs();
  ASSERT_TRUE(subs);
  const NotifySub fresh = subs->front();
  EXPECT_EQ(fresh.last_event_id, 0);
  EXPECT_EQ(fresh.consecutive_failures, 0);
  // Fixes the creation time, so the JSON can be compared as a whole. The stored "2025-01-02
  // 03:04:05" must come out as "2025-01-02T03:04:05Z".
  board_.exec("UPDATE board_notify_subs SET created_at = '2025-01-02 03:04:05' WHERE id = " +
              std::to_string(fresh.id) + ";");
  subs = board_.db().notify_subs("t_b");
  ASSERT_TRUE(subs);
  EXPECT_EQ(to_json(subs->front()).dump(),
            R"({"id":)" + std::to_string(fresh.id) +
                R"(,"task_id":"t_b","delivery_target":"channel:slack:C1","last_event_id":0,)"
                R"("consecutive_failures":0,"created_at":"2025-01-02T03:04:05Z"})");
}

TEST_F(BoardSubs, FailuresCountUpAndAnAdvanceClearsThem) {
  const auto id = subscribe("t_a", "webhook:https://example.test/h");
  EXPECT_EQ(board_.db().bump_sub_failures(id).value(), 1);
  EXPECT_EQ(board_.db().bump_sub_failures(id).value(), 2);
  ASSERT_TRUE(board_.db().advance_sub(id, 12));
  EXPECT_EQ(board_.one("SELECT last_event_id || ' ' || consecutive_failures FROM board_notify_subs"), "12 0");
  // The caller compares watermarks; the store writes what it is given.
  ASSERT_TRUE(board_.db().advance_sub(id, 5));
  EXPECT_EQ(board_.one("SELECT last_event_id FROM board_notify_subs"), "5");

  // The table holds one row, so an id 100 higher is certain to be unknown. Bumping it fails,
  // advancing it succeeds, and the real row stays at 5 and 0.
  auto unknown = board_.db().bump_sub_failures(id + 100);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Query returned no rows");
  EXPECT_TRUE(board_.db().advance_sub(id + 100, 3));
  EXPECT_EQ(board_.one("SELECT last_event_id || ' ' || consecutive_failures FROM board_notify_subs"), "5 0");
}

TEST_F(BoardSubs, PruningRemovesSubscriptionsAtTheThreshold) {
  struct Case {
    const char* target;
    int failures;
    bool kept;
  };
  // The counts lie below, on and above the threshold of 3, with 0 for a subscription that never
  // failed.
  const std::vector<Case> cases = {
      {"inapp:principal:two", 2, true},
      {"inapp:principal:three", 3, false},
      {"inapp:principal:four", 4, false},
      {"inapp:principal:none", 0, true},
  };
  // The subscriptions are made in the order of the cases, so their ids rise in that order and the
  // survivors can be compared as a list.
  for (const auto& c : cases) {
    const auto id = subscribe("t_a", c.target);
    for (int i = 0; i < c.failures; ++i) ASSERT_TRUE(board_.db().bump_sub_failures(id));
  }
  // Counts 3 and 4 are removed, which makes 2; the second call below finds nothing left to remove.
  EXPECT_EQ(board_.db().prune_failing_subs(3).value(), 2);
  std::vector<std::string> expected;
  for (const auto& c : cases)
    if (c.kept) expected.push_back(std::string("t_a ") + c.target);
  EXPECT_EQ(targets(), expected);
  EXPECT_EQ(board_.db().prune_failing_subs(3).value(), 0);
}

TEST_F(BoardSubs, UnsubscribeMatchesTheTargetExactly) {
  // The capital E is the only difference from the target tried first, so a match that ignored case
  // would wrongly delete the row.
  subscribe("t_a", "webhook:https://Example.test/h");
  EXPECT_EQ(board_.db().unsubscribe("t_a", "webhook:https://example.test/h").value(), 0);
  EXPECT_EQ(board_.db().unsubscribe("t_b", "webhook:https://Example.test/h").value(), 0);
  EXPECT_EQ(targets().size(), 1u);
  // The exact pair removes one row; repeating the call returns 0 and is not an error.
  EXPECT_EQ(board_.db().unsubscribe("t_a", "webhook:https://Example.test/h").value(), 1);
  EXPECT_EQ(board_.db().unsubscribe("t_a", "webhook:https://Example.test/h").value(), 0);
  EXPECT_TRUE(targets().empty());
}

TEST_F(BoardSubs, DeletingATaskTakesItsSubscriptions) {
  subscribe("t_a", "inapp:principal:p1");
  subscribe("t_b", "inapp:principal:p1");
  // Only the task is deleted here, so the database itself has to remove its subscription and leave
  // the one with the same target on t_b.
  board_.exec("DELETE FROM tasks WHERE id = 't_a';");
  EXPECT_EQ(targets(), std::vector<std::string>{"t_b inapp:principal:p1"});
}

TEST_F(BoardSubs, ARowThatDoesNotReadFailsTheWholeListing) {
  subscribe("t_a", "inapp:principal:p1");
  subscribe("t_a", "inapp:principal:p2");
  const auto third = subscribe("t_b", "inapp:principal:p3");
  // A NULL count cannot be read as a number, so from_row fails on the third row after two good
  // ones. The listing must return the error and not the two rows already read.
  board_.exec("UPDATE board_notify_subs SET consecutive_failures = NULL WHERE id = " + std::to_string(third) +
              ";");
  auto all = board_.db().notify_subs();
  ASSERT_FALSE(all);
  // The other task's rows still read.
  EXPECT_EQ(targets("t_a").size(), 2u);
}

}  // namespace
}  // namespace orv::board
