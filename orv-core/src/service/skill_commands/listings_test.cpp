// The registry listing over a real orv-core.db, and the skill-console
// listing and its row objects over a gateway.db holding only the tables the
// listing reads.
#include "skill_commands/listings.h"

#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "skill_commands/console_rows.h"
#include "sqlite/sqlite.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;
using orv::testing::exec;

// Compares both listings with their exact output text. The registry tests insert rows into a
// migrated core database, while the console tests build a small gateway.db on disk and call
// console_list on the project folder, so its own path building and opening are exercised too.
// Whether a test also creates orv-core.db decides which schedule the console listing shows. In
// both fixtures a list() helper expects success and returns the text; the failing case calls
// console_list itself.
class SkillListing : public orv::testing::CoreDbTest {
 protected:
  std::string list(bool detailed, std::optional<std::string_view> filter) {
    std::string out;
    const Status done = list_skills(*db_, detailed, filter, buffer_sink(out));
    EXPECT_TRUE(done) << done.error().chain();
    return out;
  }
};

TEST_F(SkillListing, EmptyRegistryAndNoMatch) {
  EXPECT_EQ(list(false, std::nullopt), "No skills installed.\n");
  EXPECT_EQ(list(true, "rep"), "No skills found matching \"rep\".\n");
}

// The rows are inserted out of name order. zeta matches "rep" only through "Report" in its
// description, and reporter-old matches by name but is inactive, so two skills remain.
TEST_F(SkillListing, FilterMatchesNameOrDescriptionIgnoringCaseInNameOrder) {
  exec(*db_,
       "INSERT INTO skills_registry (name, description, version, file_path, required_tools, is_active) "
       "VALUES ('zeta', 'Weekly Report builder', '2.0', 'z/SKILL.md', '[\"gmail\",\"sheets\"]', 1), "
       "('report', 'numbers', '1.0.0', 'r/SKILL.md', '[]', 1), "
       "('deploy', 'ship it', '1.0.0', 'd/SKILL.md', NULL, 1), "
       "('reporter-old', 'off', '1.0.0', 'o/SKILL.md', NULL, 0)");
  EXPECT_EQ(list(false, "rep"), "📚 Available Skills (2):\n  - report: numbers\n  - zeta: Weekly Report builder\n");
  // The capital filter must find the same two. The Requires line appears for zeta alone, because
  // report's tool list is empty, and a blank line closes each skill.
  EXPECT_EQ(list(true, "REP"),
            "📚 Available Skills (2):\n"
            "  📌 report (v1.0.0)\n     numbers\n     Path: r/SKILL.md\n\n"
            "  📌 zeta (v2.0)\n     Weekly Report builder\n     Path: z/SKILL.md\n     Requires: gmail, sheets\n\n");
  // deploy has a NULL tool list and must still be listed.
  EXPECT_EQ(list(false, std::nullopt),
            "📚 Available Skills (3):\n  - deploy: ship it\n  - report: numbers\n  - zeta: Weekly Report builder\n");
}

// A gateway.db with the two skill-console tables, and optionally an
// orv-core.db beside it.
class ConsoleListing : public ::testing::Test {
 protected:
  // Must stay equal to the path console_list builds below the project folder, or the tests would
  // see the listing for a missing file.
  fs::path gateway_path() const { return dir_.path() / "MCP-servers" / "orv-console" / "gateway.db"; }
  // Can be called again on the same file, since the tables are created only if absent. The create
  // flag is needed here because console_list opens without it.
  sqlite::Connection gateway() {
    fs::create_directories(gateway_path().parent_path());
    auto c = sqlite::Connection::open(gateway_path().string(), sqlite::kReadWrite | sqlite::kCreate);
    EXPECT_TRUE(c) << c.error().chain();
    EXPECT_TRUE(c->execute_batch(
        "CREATE TABLE IF NOT EXISTS skills_meta (id INTEGER PRIMARY KEY, name TEXT, display_name TEXT, "
        "is_active INTEGER, delivery_mode TEXT, prefer_model TEXT, history_window INTEGER, ephemeral "
        "INTEGER, schedule_cron TEXT, created_at TEXT);"
        "CREATE TABLE IF NOT EXISTS skill_console_bindings (skill_id INTEGER, conversation_id TEXT);"));
    return std::move(*c);
  }
  // digest fills all the optional parts but leaves delivery_mode NULL, notes has a delivery mode
  // but no schedule, model or binding, and old is inactive. The connection closes on return,
  // before the listing opens the file.
  void seed() {
    sqlite::Connection g = gateway();
    ASSERT_TRUE(g.execute_batch(
        "INSERT INTO skills_meta VALUES "
        "(1, 'digest', 'Morning digest', 1, NULL, 'small-model', 20, 1, '0 8 * * *', '2026-01-01'),"
        "(2, 'notes', 'Notes', 1, 'telegram', NULL, 10, 0, NULL, '2026-01-02'),"
        "(3, 'old', 'Old one', 0, NULL, NULL, 5, 0, NULL, '2026-01-03');"
        "INSERT INTO skill_console_bindings VALUES (1, 'conv-1');"));
  }
  std::string list(bool json, bool all) {
    std::string out;
    const Status done = console_list(dir_.path(), json, all, buffer_sink(out));
    EXPECT_TRUE(done) << done.error().chain();
    return out;
  }
  orv::testing::TempDir dir_;
};

// No gateway() call is made, so the folder is empty; both forms must succeed and not report an
// error.
TEST_F(ConsoleListing, WithoutGatewayDb) {
  EXPECT_EQ(list(true, false), "[]\n");
  EXPECT_EQ(list(false, true), "gateway.db not found at " + gateway_path().string() +
                                   " — no skill console skills yet.\n");
}

TEST_F(ConsoleListing, NoCoreDatabaseShowsTheSkillsOwnSchedulesInUtc) {
  seed();
  EXPECT_EQ(list(false, false),
            "🤖 Skill Console skills (2):\n"
            "  ● [1] digest — Morning digest (console cron=0 8 * * * (UTC) model=small-model ephemeral) → conv-1\n"
            "  ● [2] notes — Notes (telegram) → (no tab)\n");
  // old appears only with `all`, and its hollow dot marks it as inactive.
  EXPECT_NE(list(false, true).find("  ○ [3] old — Old one (console) → (no tab)\n"), std::string::npos);
}

TEST_F(ConsoleListing, ASkillTaskOverridesTheOwnScheduleWithItsZone) {
  seed();
  // Opening the database here creates the file with its tables, so the listing finds
  // scheduled_tasks when it attaches it.
  auto core = db::Database::new_((dir_.path() / "orv-core.db").string());
  ASSERT_TRUE(core) << core.error().chain();
  // digest has a schedule of its own, 0 8 * * *, that the task must replace; notes has none and
  // gains one. The NULL timezone of the second task is shown as UTC.
  exec(**core, "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload, timezone) VALUES "
               "('skill:digest', '30 9 * * 1', 'cron', 'x', 'Europe/Paris'), "
               "('skill:notes', '0 12 * * *', 'cron', 'x', NULL)");
  EXPECT_EQ(list(false, false),
            "🤖 Skill Console skills (2):\n"
            "  ● [1] digest — Morning digest (console cron=30 9 * * 1 (Europe/Paris) model=small-model "
            "ephemeral) → conv-1\n"
            "  ● [2] notes — Notes (telegram cron=0 12 * * * (UTC)) → (no tab)\n");
  const nlohmann::json rows = nlohmann::json::parse(list(true, false));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["schedule_cron"], "30 9 * * 1");
  EXPECT_EQ(rows[0]["schedule_timezone"], "Europe/Paris");
  // The core file is attached read-only: the listing leaves it as it was.
  EXPECT_EQ(orv::testing::one(**core, "SELECT COUNT(*) FROM scheduled_tasks WHERE name LIKE 'skill:%'"), "2");
}

// Both flags are 2, which is neither 0 nor 1. The active filter compares with 1 and drops the row,
// and the JSON form gives false for both.
TEST_F(ConsoleListing, NoActiveSkillsAndTheJsonForm) {
  sqlite::Connection g = gateway();
  ASSERT_TRUE(g.execute_batch(
      "INSERT INTO skills_meta VALUES (7, 'off', 'Off', 2, NULL, NULL, 3, 2, NULL, '2026-02-01')"));
  EXPECT_EQ(list(false, false), "No skill console skills (active).\n");
  EXPECT_EQ(list(true, false), "[]\n");
  // The keys come out in alphabetical order because nlohmann::json keeps objects sorted, not in
  // the order of the SELECT. The NULL delivery_mode has already become "console" in the row
  // object, while the other NULL columns stay null.
  EXPECT_EQ(list(true, true),
            "[\n  {\n    \"conversation_id\": null,\n    \"created_at\": \"2026-02-01\",\n"
            "    \"delivery_mode\": \"console\",\n    \"display_name\": \"Off\",\n    \"ephemeral\": false,\n"
            "    \"history_window\": 3,\n    \"id\": 7,\n    \"is_active\": false,\n    \"name\": \"off\",\n"
            "    \"prefer_model\": null,\n    \"schedule_cron\": null,\n    \"schedule_timezone\": null\n  }\n]\n");
}

// A NULL display_name is refused, not replaced by a default; it is the third selected column,
// hence index 2 counted from zero.
TEST_F(ConsoleListing, ARowOfTheWrongTypeFailsTheWholeListing) {
  seed();
  sqlite::Connection g = gateway();
  ASSERT_TRUE(g.execute_batch(
      "INSERT INTO skills_meta VALUES (9, 'nameless', NULL, 1, NULL, NULL, 1, 0, NULL, '2026-03-01')"));
  std::string out;
  const Status done = console_list(dir_.path(), true, false, buffer_sink(out));
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().chain().find("Invalid column type Null at index: 2"), std::string::npos)
      << done.error().chain();
  // The valid rows digest and notes come first by id, yet nothing of them is written, since the
  // rows are all read before any output.
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace orv::skill_commands
