// Hook records on a real core file: one hook by id, an event's enabled
// hooks in run order, and the type errors of the strict column reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "db/hooks.h"
#include "db/rows_core.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;

// Opens a new core file for each test and seeds seven hooks whose ids, priorities and switches
// produce the expected lists below. The enabled values 0, 1 and 2 tell an exact test for 1 from a
// test for non-zero, and the lower-case event name shows whether names are compared by case.
class Hooks : public ::testing::Test {
 protected:
  // The ids are written out as 1 to 7 because the tests name rows by id, and the first hook
  // inserted through the API is expected to get 8.
  void SetUp() override {
    auto opened = Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // hook_type left to its column default in the first row.
    exec(*db_, R"sql(
      INSERT INTO hooks (id, name, event_name, hook_command, priority, enabled)
        VALUES (1, 'first', 'PreToolUse', 'a.sh', 0, 1);
      INSERT INTO hooks (id, name, event_name, matcher_type, matcher_value, hook_type, hook_command, hook_config,
                         priority, enabled)
        VALUES (2, 'second', 'PreToolUse', 'tool', 'Bash', 'command', 'b.sh', '{"timeout":5,"blocking":true}', 0, 1),
               (3, 'early', 'PreToolUse', NULL, NULL, 'command', 'c.sh', NULL, -5, 1),
               (4, 'off', 'PreToolUse', NULL, NULL, 'command', 'd.sh', NULL, -9, 0),
               (5, 'two', 'PreToolUse', NULL, NULL, 'command', 'e.sh', NULL, -9, 2),
               (6, 'lower', 'pretooluse', NULL, NULL, 'command', 'f.sh', NULL, 0, 1),
               (7, 'after', 'PostToolUse', NULL, NULL, 'command', 'g.sh', NULL, 0, 0);
    )sql");
  }

  // A failed read is reported here and gives an empty list, so a caller that loops over cases goes
  // on to the next one.
  std::vector<std::int64_t> ids(std::string_view event) {
    auto hooks = db_->hooks_for_event(event);
    EXPECT_TRUE(hooks) << hooks.error().chain();
    std::vector<std::int64_t> out;
    if (hooks)
      for (const auto& h : *hooks) out.push_back(h.id);
    return out;
  }

  // Declared before db_, so it is destroyed after it: the fixture lets go of the database before
  // the directory object goes.
  orv::testing::TempDir dir_;
  DatabasePtr db_;
};

// The lookup by id does not filter on enabled, so row 5 comes back with its stored 2 although it
// would not be run.
TEST_F(Hooks, OneHookByIdWhateverItsSwitch) {
  EXPECT_EQ(db_->get_hook(2).value(),
            (HookRecord{2, "second", "PreToolUse", "tool", "Bash", "command", "b.sh",
                        "{\"timeout\":5,\"blocking\":true}", 0, 1}));
  // Row 1 was inserted without a hook_type, so this value comes from the column's default.
  EXPECT_EQ(db_->get_hook(1).value()->hook_type, "command");
  EXPECT_EQ(db_->get_hook(5).value()->enabled, 2);
  // An unknown id is a success holding no record; value() here would not work on an error.
  EXPECT_EQ(db_->get_hook(99).value(), std::nullopt);
}

// Rows 4 and 5 have the lowest priority, -9, so they would lead the PreToolUse list if the switch
// were ignored or tested loosely.
TEST_F(Hooks, AnEventsEnabledHooksComeByPriorityThenAge) {
  const struct {
    std::string event;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"PreToolUse", {3, 1, 2}},  // -5 first; equal priorities by id; enabled 0 and 2 left out
      {"pretooluse", {6}},        // event names compare exactly
      {"PostToolUse", {}},        // only a disabled hook
      {"Stop", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.event), c.ids) << c.event;
}

// One unreadable row fails the event's whole list, not just its own entry. Priority is column 8
// counted from 0, which is the index in the messages, and 2147483648 is one more than a 32-bit
// signed integer can hold.
TEST_F(Hooks, AHookThatCannotBeReadFailsBothReads) {
  const struct {
    const char* priority;
    const char* message;
  } cases[] = {
      {"NULL", "Invalid column type Null at index: 8, name: priority"},
      {"2147483648", "Integer 2147483648 out of range at index 8"},
      {"'high'", "Invalid column type Text at index: 8, name: priority"},
  };
  for (const auto& c : cases) {
    // REPLACE lets each case overwrite row 8 of the case before. The row leaves enabled to its
    // default, which has to be 1 for hooks_for_event to reach it.
    exec(*db_,
         std::string("INSERT OR REPLACE INTO hooks (id, name, event_name, hook_command, priority) "
                     "VALUES (8, 'bad', 'PreToolUse', 'h.sh', ") +
             c.priority + ")");
    auto listed = db_->hooks_for_event("PreToolUse");
    ASSERT_FALSE(listed) << c.priority;
    EXPECT_EQ(listed.error().message(), c.message);
    auto one = db_->get_hook(8);
    ASSERT_FALSE(one) << c.priority;
    EXPECT_EQ(one.error().message(), c.message);
    // The other rows stay readable one by one while the bad row is stored.
    EXPECT_TRUE(db_->get_hook(1)) << c.priority;
  }
}

// PostToolUse sorts before PreToolUse because 'o' comes before 'r', and the lower-case name
// follows both. Within PreToolUse, rows 4 and 5 at -9 come first, then 3 at -5, then 1 and 2 at 0.
TEST_F(Hooks, ListingsTakeDisabledHooksToo) {
  const auto listed = [&](std::optional<std::string_view> event) {
    std::vector<std::int64_t> out;
    auto hooks = db_->list_hooks(event);
    EXPECT_TRUE(hooks) << hooks.error().chain();
    if (hooks)
      for (const auto& h : *hooks) out.push_back(h.id);
    return out;
  };
  // Event names in byte order, then priority, then id.
  EXPECT_EQ(listed(std::nullopt), (std::vector<std::int64_t>{7, 4, 5, 3, 1, 2, 6}));
  EXPECT_EQ(listed("PreToolUse"), (std::vector<std::int64_t>{4, 5, 3, 1, 2}));
  EXPECT_EQ(listed("Stop"), std::vector<std::int64_t>{});
  // The bad row belongs to Stop, so it breaks the full listing and the Stop listing alike.
  exec(*db_, "INSERT INTO hooks (id, name, event_name, hook_command, priority) VALUES (9, 'bad', 'Stop', 'x', 'high')");
  EXPECT_FALSE(db_->list_hooks(std::nullopt));
  EXPECT_FALSE(db_->list_hooks("Stop"));
}

// The counter is shared by the whole process, so the test compares differences and never absolute
// values.
TEST_F(Hooks, ChangesAdvanceTheCounterOnlyWhenTheyWork) {
  std::uint64_t seen = HOOKS_GENERATION.load();
  // Returns the steps since the previous call and makes the current value the new baseline, so
  // each check counts only the statements after the last one.
  const auto moved = [&] {
    const std::uint64_t now = HOOKS_GENERATION.load();
    return now - std::exchange(seen, now);
  };
  auto id = db_->insert_hook({.name = "new", .event_name = "PreToolUse", .hook_command = "true"});
  ASSERT_TRUE(id) << id.error().chain();
  EXPECT_EQ(*id, 8);
  EXPECT_EQ(moved(), 1u);
  // Enabled, priority 0, type "command", absent texts stored as NULL.
  EXPECT_EQ(db_->get_hook(*id).value(),
            (HookRecord{8, "new", "PreToolUse", std::nullopt, std::nullopt, "command", "true", std::nullopt, 0, 1}));

  ASSERT_TRUE(db_->set_hook_enabled(*id, false));
  EXPECT_EQ(db_->get_hook(*id).value()->enabled, 0);
  ASSERT_TRUE(db_->set_hook_enabled(*id, true));
  EXPECT_EQ(db_->get_hook(*id).value()->enabled, 1);
  EXPECT_EQ(moved(), 2u);

  // Unknown ids change nothing and still count; ids are never reused.
  ASSERT_TRUE(db_->delete_hook(*id));
  ASSERT_TRUE(db_->delete_hook(*id));
  ASSERT_TRUE(db_->set_hook_enabled(99, false));
  // Two deletes and one update make 3, though only the first delete changed a row.
  EXPECT_EQ(moved(), 3u);
  EXPECT_EQ(db_->get_hook(*id).value(), std::nullopt);
  // Row 8 is gone by now, yet the next id is 9.
  EXPECT_EQ(db_->insert_hook({.name = "again", .event_name = "E", .hook_command = "true"}).value(), 9);
  EXPECT_EQ(moved(), 1u);

  // A failed statement leaves the counter alone.
  exec(*db_, "CREATE TRIGGER no_hooks BEFORE INSERT ON hooks BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger aborts the INSERT, so the error passes through counted without an increment.
  EXPECT_FALSE(db_->insert_hook({.name = "x", .event_name = "E", .hook_command = "true"}));
  EXPECT_EQ(moved(), 0u);
}

}  // namespace
}  // namespace orv::db
