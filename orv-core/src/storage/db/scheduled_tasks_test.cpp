// Scheduled task records on a real core file: the duplicate guard (within a
// process and across eight), the due rule, the lookups and their empty and
// no-row answers.
#include "db/scheduled_tasks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Runs the task operations against a database file in a temporary directory and compares their
// answers with what plain SQL finds in the table. The add helper fixes the schedule fields so that
// a test varies only the name and the next run. Direct UPDATE statements then bring rows into
// states that adding alone doesn't produce, such as paused, NULL or of the wrong type. One test
// forks processes that open the same file for themselves, to check the guard across connections.
class ScheduledTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
  }
  // A failure is recorded but doesn't end the test; the caller then goes on with -1 as the id.
  std::int64_t add(std::string_view name, std::optional<std::string_view> next = std::nullopt) {
    auto id = db_->add_scheduled_task(name, "0 9 * * *", "cron", "query", "mem digest", false, next,
                                      "@user");
    EXPECT_TRUE(id) << id.error().chain();
    return id.value_or(-1);
  }

  // Declared before db_ and so destroyed after it: the fixture lets go of the database before its
  // directory goes.
  orv::testing::TempDir dir_;
  DatabasePtr db_;
};

TEST_F(ScheduledTasks, AnEnabledNameRefusesASecondTaskUntilItIsPaused) {
  const std::int64_t first = add("digest");
  // A picture of the table before the refused add, to show that the refusal changed nothing.
  const auto before =
      texts(*db_, "SELECT id || '|' || name || '|' || enabled FROM scheduled_tasks");

  // Every field but the name differs from the first task, so the name alone causes the refusal.
  auto refused = db_->add_scheduled_task("digest", "every", "every", "notify", "x", true,
                                         std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Query returned no rows");
  EXPECT_EQ(texts(*db_, "SELECT id || '|' || name || '|' || enabled FROM scheduled_tasks"), before);

  // Names compare exactly: another case is another name.
  EXPECT_TRUE(db_->add_scheduled_task("Digest", "1h", "every", "query", "x", false, std::nullopt,
                                      std::nullopt));

  // Pausing frees the name, since the guard counts enabled rows only.
  exec(*db_, "UPDATE scheduled_tasks SET enabled = 0 WHERE id = " + std::to_string(first));
  const std::int64_t second = add("digest");
  EXPECT_GT(second, first);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM scheduled_tasks WHERE name = 'digest'"), "2");
  // Both lookups by name take the lowest id, so they answer with the paused first task and not the
  // enabled second one.
  EXPECT_EQ(db_->find_task_id_by_name("digest").value(), first);
  EXPECT_EQ(db_->get_task_schedule_by_name("digest").value(), (TaskSchedule{"0 9 * * *", false}));
}

TEST_F(ScheduledTasks, ANewTaskStartsEnabledAndUnrunWithItsColumnsAsGiven) {
  const auto id = db_->add_scheduled_task("t", "5m", "every", "notify", "ping", true,
                                          "2030-01-01T00:00:00.000Z", std::nullopt);
  ASSERT_TRUE(id);
  // In SQL, joining text with NULL gives NULL, so the two columns that may be NULL go through
  // ifnull; otherwise the whole line would be lost.
  EXPECT_EQ(
      one(*db_,
          "SELECT name || '|' || schedule || '|' || schedule_type || '|' || payload_type || '|' || "
          "payload || '|' || enabled || '|' || one_shot || '|' || next_run_at || '|' || run_count "
          "|| "
          "'|' || ifnull(last_run_at, 'NULL') || '|' || ifnull(timezone, 'NULL') FROM "
          "scheduled_tasks"),
      "t|5m|every|notify|ping|1|1|2030-01-01T00:00:00.000Z|0|NULL|NULL");
  // The two ones are enabled and one_shot, in field order. The payload type and timezone are not
  // part of the listing.
  EXPECT_EQ(db_->list_scheduled_tasks().value(),
            (std::vector<ScheduledTask>{{*id, "t", "5m", "every", "ping", 1, 1,
                                         "2030-01-01T00:00:00.000Z", std::nullopt}}));
}

// Eight processes add one name at the same moment: the guard and the insert
// are one write transaction, so exactly one of them wins.
TEST_F(ScheduledTasks, EightProcessesAddingOneNameLeaveOneEnabledRow) {
  constexpr int kProcesses = 8;
  const std::string path = (dir_.path() / "orv-core.db").string();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round needs a new name, because the last round's winner is still enabled and would
    // refuse all eight.
    const std::string name = "race-" + std::to_string(round);
    // The pipe is a starting gate: nobody writes to it, and the children's reads return only when
    // its last write end is closed.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child must close its own copy of the write end first. While any copy stays open, the
      // reads of all children keep waiting, its own included.
      if (pid == 0) {
        ::close(go[1]);
        // Each child opens the file itself, since an SQLite connection must not be carried across
        // a fork.
        auto db = Database::open_existing(path);
        // _Exit ends the child without running the exit handlers and static destructors it
        // inherited from the test process.
        if (!db) std::_Exit(3);
        char byte;
        (void)::read(go[0], &byte, 1);  // closing the pipe starts them all at once
        auto id = (*db)->add_scheduled_task(name, "1h", "every", "query", "x", false, std::nullopt,
                                            std::nullopt);
        if (id) std::_Exit(0);
        // The exit code carries the outcome to the parent: 0 added, 1 refused by the guard, 2
        // another error, 3 the file did not open.
        std::_Exit(id.error().message() == "Query returned no rows" ? 1 : 2);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    int added = 0, refused = 0;
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      // Codes 2 and 3 fail the test, so a child that gets a lock error instead of waiting its turn
      // does not pass as refused.
      EXPECT_TRUE(code == 0 || code == 1) << "exit " << code;
      added += code == 0;
      refused += code == 1;
    }
    EXPECT_EQ(added, 1);
    // With eight processes, one adds and seven are refused.
    EXPECT_EQ(refused, kProcesses - 1);
    EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM scheduled_tasks WHERE name = '" + name + "'"), "1");
  }
}

TEST_F(ScheduledTasks, TheDueRuleComparesTheInstantTexts) {
  const std::int64_t unset = add("unset");
  const std::int64_t slot = add("slot", "2026-03-01T09:00:00.000Z");
  const std::int64_t naive = add("naive", "2026-03-01 23:59:59");
  // This task has no next run, so it would be due if it were enabled. Its false answer below can
  // only come from the switch.
  const std::int64_t paused = add("paused");
  exec(*db_, "UPDATE scheduled_tasks SET enabled = 0 WHERE id = " + std::to_string(paused));

  struct Case {
    std::int64_t id;
    std::string_view now;
    bool due;
  };
  // The slot task is due at its exact instant and not one millisecond before. Id 9999 was never
  // added, which gives false and not an error.
  const Case cases[] = {
      {unset, "1970-01-01T00:00:00.000Z", true},
      {slot, "2026-03-01T09:00:00.000Z", true},
      {slot, "2026-03-01T08:59:59.999Z", false},
      // A blank sorts before "T": a naive stamp is due from the start of its date.
      {naive, "2026-03-01T00:00:00.000Z", true},
      {naive, "2026-02-28T23:59:59.999Z", false},
      {paused, "2099-01-01T00:00:00.000Z", false},
      {9999, "2099-01-01T00:00:00.000Z", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db_->is_task_due(c.id, c.now).value(), c.due) << c.id << " " << c.now;

  // These two checks look at the switch alone: slot is enabled whether or not its time has come.
  EXPECT_TRUE(db_->is_task_enabled(slot).value());
  EXPECT_FALSE(db_->is_task_enabled(paused).value());
  EXPECT_FALSE(db_->is_task_enabled(9999).value());
  EXPECT_TRUE(db_->has_enabled_task_named("slot").value());
  EXPECT_FALSE(db_->has_enabled_task_named("paused").value());
  EXPECT_FALSE(db_->has_enabled_task_named("nobody").value());
}

TEST_F(ScheduledTasks, DeletingByNameTakesEveryRowOfThatExactName) {
  add("daily-checkin");
  // The first task has to be paused, or the guard would refuse the second add of the same name.
  exec(*db_, "UPDATE scheduled_tasks SET enabled = 0 WHERE name = 'daily-checkin'");
  add("daily-checkin");
  // This name and the next must survive: the delete neither ignores case nor matches by prefix.
  add("Daily-checkin");
  add("daily-checkin-2");
  ASSERT_TRUE(db_->delete_tasks_named("daily-checkin"));
  EXPECT_EQ(texts(*db_, "SELECT name FROM scheduled_tasks ORDER BY id"),
            (std::vector<std::string>{"Daily-checkin", "daily-checkin-2"}));
  EXPECT_TRUE(db_->delete_tasks_named("nobody"));
}

TEST_F(ScheduledTasks, LookupsOfAMissingIdAnswerEmptyOrTheNoRowError) {
  EXPECT_EQ(db_->get_task_summary(42).value(), std::nullopt);
  EXPECT_EQ(db_->find_task_id_by_name("none").value(), std::nullopt);
  EXPECT_EQ(db_->get_task_schedule_by_name("none").value(), std::nullopt);
  EXPECT_EQ(db_->get_task_next_run_at(42), std::nullopt);
  EXPECT_EQ(db_->get_task_timezone(42), std::nullopt);
  // The braces copy both errors, so they outlive the temporary results they came from.
  for (const auto& error :
       {db_->get_task_recurrence(42).error(), db_->get_task_run_count(42).error()}) {
    EXPECT_EQ(error.message(), "Query returned no rows");
  }
  // Deleting an id that doesn't exist is a success, not the no-row error.
  EXPECT_TRUE(db_->delete_scheduled_task(42));
  EXPECT_EQ(db_->list_scheduled_tasks().value(), std::vector<ScheduledTask>{});
}

TEST_F(ScheduledTasks, LookupsReadTheStoredRow) {
  const std::int64_t id = add("digest", "2026-03-01T09:00:00.000Z");
  // The NULL run count must read as 0, and the blanks around the zone must not reach the caller.
  exec(*db_,
       "UPDATE scheduled_tasks SET run_count = NULL, one_shot = 1, timezone = ' Europe/Berlin ' "
       "WHERE id = " +
           std::to_string(id));
  EXPECT_EQ(db_->get_task_summary(id).value(), (TaskSummary{"digest", "0 9 * * *", true}));
  EXPECT_EQ(db_->get_task_recurrence(id).value(), (TaskRecurrence{1, "0 9 * * *", "cron"}));
  EXPECT_EQ(db_->get_task_run_count(id).value(), 0);
  EXPECT_EQ(db_->get_task_next_run_at(id), "2026-03-01T09:00:00.000Z");
  EXPECT_EQ(db_->get_task_timezone(id), "Europe/Berlin");

  exec(
      *db_,
      "UPDATE scheduled_tasks SET timezone = '   ', next_run_at = NULL, run_count = 7 WHERE id = " +
          std::to_string(id));
  // Three blanks trim to nothing, which counts as no timezone.
  EXPECT_EQ(db_->get_task_timezone(id), std::nullopt);
  EXPECT_EQ(db_->get_task_next_run_at(id), std::nullopt);
  EXPECT_EQ(db_->get_task_run_count(id).value(), 7);

  // The two readers that never fail read an unreadable value as nothing.
  exec(*db_, "UPDATE scheduled_tasks SET timezone = x'20', next_run_at = x'00' WHERE id = " +
                 std::to_string(id));
  // SQLite stores a blob as a blob even in a text column, so the text reader refuses it and the
  // refusal becomes an empty answer.
  EXPECT_EQ(db_->get_task_timezone(id), std::nullopt);
  EXPECT_EQ(db_->get_task_next_run_at(id), std::nullopt);

  EXPECT_TRUE(db_->delete_scheduled_task(id));
  EXPECT_EQ(db_->get_task_summary(id).value(), std::nullopt);
}

TEST_F(ScheduledTasks, ListingHoldsPausedTasksInIdOrderAndFailsWholeOnABadRow) {
  const std::int64_t a = add("a");
  const std::int64_t b = add("b");
  exec(*db_,
       "UPDATE scheduled_tasks SET enabled = 0, last_run_at = '2026-01-01 00:00:00' WHERE id = " +
           std::to_string(a));
  auto tasks = db_->list_scheduled_tasks();
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 2u);
  // The paused task stays in the list and comes first, because its id is lower.
  EXPECT_EQ((*tasks)[0].id, a);
  EXPECT_EQ((*tasks)[0].enabled, 0);
  EXPECT_EQ((*tasks)[0].last_run_at, "2026-01-01 00:00:00");
  EXPECT_EQ((*tasks)[1].id, b);

  // The value is 2 to the power of 32, too large for the 32-bit field. Cut to 32 bits it would be
  // 0 and pass for paused; instead the row fails to decode, and the listing fails with it although
  // the other row is readable.
  exec(*db_, "UPDATE scheduled_tasks SET enabled = 4294967296 WHERE id = " + std::to_string(b));
  EXPECT_FALSE(db_->list_scheduled_tasks());
}

}  // namespace
}  // namespace orv::db
