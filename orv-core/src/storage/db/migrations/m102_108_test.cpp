// Migrations 102 to 108 on real files: what each adds or removes, that the
// repairable ones change nothing on a second run, that the seeds keep what an
// install already has, and that the old help skill's folder is moved aside
// only when it is that skill, under a name that is free.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/migrations/migrations.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Body = orv::testing::MigrationBody;
using orv::testing::apply;
using orv::testing::exec;
using orv::testing::migrate_until;
using orv::testing::texts;

// Opens a file path or ":memory:". Foreign keys are switched on by hand because SQLite normally
// leaves them off on a new connection, and the check that a member row needs its circle relies on
// them.
DatabasePtr open_file(const std::string& name) {
  auto c = Connection::open(name, kReadWrite | kCreate | kUri | kNoMutex);
  EXPECT_TRUE(c) << c.error().message();
  auto db = std::make_shared<Database>(std::move(*c));
  db->with([](Connection& conn) { EXPECT_TRUE(conn.execute_batch("PRAGMA foreign_keys = ON")); });
  return db;
}

// The schema as the catalogue and table-info show it, and every row count.
Strings snapshot(Database& db) {
  // The indexes SQLite makes for PRIMARY KEY and UNIQUE have a NULL sql, and one NULL turns a
  // whole || chain into NULL, hence ifnull.
  Strings out = texts(db, "SELECT type || '|' || name || '|' || ifnull(sql, '') FROM sqlite_master ORDER BY name");
  for (const auto& table : texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    // Only the number of rows is kept, so a lost or doubled row shows up but a changed cell value
    // does not. schema_version is counted too, so recording a version twice must not add a row.
    out.push_back(table + "=" + texts(db, "SELECT COUNT(*) FROM \"" + table + "\"").at(0));
    // notnull is also an SQLite keyword, so the column name has to be quoted. A column without a
    // default gives "-" in place of NULL.
    for (const auto& col : texts(db, "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                                     "ifnull(dflt_value, '-') FROM pragma_table_info('" +
                                         table + "')"))
      out.push_back(table + "." + col);
  }
  return out;
}

// Each test gets its own temporary directory with a core file in it. That directory is also the
// root under which migration 108 looks for skills/orv-core/hello and creates
// archive/disabled-skills.
class Migrations102To108Test : public ::testing::Test {
 protected:
  // The file name matters: migration 108 touches the skill folder only when the main database file
  // carries the core file's name, so another name here would make the folder tests stop early.
  void SetUp() override { db_ = at_version_101(root() / "orv-core.db"); }
  // Runs even when an ASSERT ends a test early, so DEBUG cannot leak into a later test that
  // expects an empty stderr.
  void TearDown() override { unsetenv("DEBUG"); }

  const fs::path& root() const { return dir_.path(); }

  // A file holding what 102 to 108 build on: the core tables as 70 leaves
  // them, plus the session settings column of mcp_servers.
  static DatabasePtr at_version_101(const fs::path& path) {
    auto db = open_file(path.string());
    migrate_until(*db, 70);
    // Migration 105 names session_config in its INSERT and the tables at 70 lack it, so without
    // this column its whole batch would fail.
    exec(*db, "ALTER TABLE mcp_servers ADD COLUMN session_config TEXT");
    return db;
  }

  // The second file shows whether the folder moved or stayed as a whole, since the migration
  // itself reads only SKILL.md.
  void write_skill(std::string_view skill_md) const {
    dir_.write("skills/orv-core/hello/SKILL.md", skill_md);
    dir_.write("skills/orv-core/hello/notes.txt", "kept with the folder");
  }

  // One line per connector in name order: demo-booking, demo-secure-link, nhtsa, noaa.
  // Descriptions are left out and checked on their own.
  Strings brand_rows() {
    return texts(*db_,
                 "SELECT name || '|' || command || '|' || args || '|' || connection_type || '|' || lifecycle_type || "
                 "'|' || session_config || '|' || active FROM mcp_servers WHERE name IN "
                 "('nhtsa', 'noaa', 'demo-booking', 'demo-secure-link') ORDER BY name");
  }

  // Declared before db_ so that it is destroyed after it: the fixture lets go of the database
  // while the directory object still exists.
  testing::TempDir dir_;
  DatabasePtr db_;
};

TEST_F(Migrations102To108Test, AddedTablesAndColumnWithTheirDefaults) {
  // The order counts for the inserts below, not for the migrations: 102 only adds a column, and
  // 103 and 104 create separate tables.
  for (Body body : {run_migration_102, run_migration_103, run_migration_104}) {
    auto st = apply(*db_, body);
    ASSERT_TRUE(st) << st.error().message();
  }
  EXPECT_EQ(texts(*db_, "SELECT type FROM pragma_table_info('scheduled_tasks') WHERE name = 'timezone'"),
            Strings{"TEXT"});
  // Names only the columns that have no default, so every other value read back below comes from
  // the table definitions.
  exec(*db_, R"(
    INSERT INTO circles (id) VALUES ('c1');
    INSERT INTO circle_members (circle_id, user_id) VALUES ('c1', 'u1');
    INSERT INTO circle_receipts (kind, circle_id) VALUES ('turn', 'c1');
  )");
  // quote('') gives two apostrophes, so name and founder_user_id make four. The three 1s are the
  // epoch, the equal timestamps and the matching date pattern. The comparisons need their
  // parentheses because || binds tighter than = and GLOB.
  EXPECT_EQ(texts(*db_, "SELECT quote(name) || quote(founder_user_id) || epoch || (created_at = updated_at) || "
                        "(created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]') "
                        "FROM circles"),
            Strings{"''''111"});
  // quote turns a NULL removed_at into the text NULL, which keeps the row readable. 19 is the
  // length of "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(texts(*db_, "SELECT quote(display_name) || role || quote(removed_at) || length(added_at) FROM "
                        "circle_members"),
            Strings{"''memberNULL19"});
  // Reads in column order: empty ref and outcome, chunks [], tools_available 0, empty qtype,
  // shape_keys [], and a 19-character timestamp.
  EXPECT_EQ(texts(*db_, "SELECT quote(ref) || quote(outcome) || chunks || tools_available || quote(qtype) || "
                        "shape_keys || length(at) FROM circle_receipts"),
            Strings{"''''[]0''[]19"});
  // A member row needs its circle.
  db_->with([](Connection& c) {
    // No circle 'nope' exists, so the REFERENCES clause rejects the row. This holds only while
    // open_file keeps foreign keys on.
    EXPECT_FALSE(c.execute_batch("INSERT INTO circle_members (circle_id, user_id) VALUES ('nope', 'u')"));
  });
  // The name filter leaves out the automatic indexes behind the primary keys, whose names start
  // with sqlite_autoindex.
  EXPECT_EQ(texts(*db_, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name LIKE 'circle%' "
                        "AND name LIKE 'idx_%' ORDER BY name"),
            (Strings{"idx_circle_members_user", "idx_circle_receipts_circle", "idx_circle_receipts_kind_at"}));
}

TEST_F(Migrations102To108Test, RepairableMigrationsChangeNothingTheSecondTime) {
  for (Body body : {run_migration_102, run_migration_103, run_migration_104, run_migration_105}) {
    ASSERT_TRUE(apply(*db_, body));
  }
  // Gives the circles table a row to lose: a second run that dropped and rebuilt the table would
  // change its count from 1 to 0.
  exec(*db_, "INSERT INTO circles (id, name) VALUES ('c1', 'family')");
  const Strings before = snapshot(*db_);
  for (Body body : {run_migration_102, run_migration_103, run_migration_104, run_migration_105}) {
    auto st = apply(*db_, body);
    ASSERT_TRUE(st) << st.error().message();
  }
  EXPECT_EQ(snapshot(*db_), before);
}

TEST_F(Migrations102To108Test, BrandConnectorsAreAddedInactiveAndKeepAnInstallsRows) {
  ASSERT_TRUE(apply(*db_, run_migration_105));
  const std::string settings = R"({"requires_session": false})";
  EXPECT_EQ(brand_rows(), (Strings{
                              "demo-booking|node|[\"MCP-servers/demo-booking/index.js\"]|stdio|ephemeral|" + settings + "|0",
                              "demo-secure-link|node|[\"MCP-servers/demo-secure-link/index.js\"]|stdio|ephemeral|" +
                                  settings + "|0",
                              "nhtsa|node|[\"MCP-servers/nhtsa/index.js\"]|stdio|ephemeral|" + settings + "|0",
                              "noaa|node|[\"MCP-servers/noaa/index.js\"]|stdio|ephemeral|" + settings + "|0",
                          }));
  // The migration writes folder''s inside an SQL literal; the stored text must hold a single
  // apostrophe.
  EXPECT_EQ(texts(*db_, "SELECT description FROM mcp_servers WHERE name = 'demo-booking'"),
            Strings{"Brand connector: DEMO calendar over the brand folder's people/people.toml; bookings in "
                    "$ORV_DATA_DIR/brand-bookings.json. Turned on by orv-core brand apply-connectors on a brand "
                    "stack."});
  // Only nhtsa and noaa are described as public and without a key, so the pattern must match
  // exactly these two.
  EXPECT_EQ(texts(*db_, "SELECT COUNT(*) FROM mcp_servers WHERE description LIKE 'Brand connector: %' AND "
                        "description LIKE '% (public, no key). Turned on by orv-core brand apply-connectors on a "
                        "brand stack.' AND name IN ('nhtsa', 'noaa')"),
            Strings{"2"});

  // An install that switched noaa on and lost demo-booking.
  exec(*db_, "UPDATE mcp_servers SET active = 1, command = '/opt/node' WHERE name = 'noaa'; "
             "DELETE FROM mcp_servers WHERE name = 'demo-booking'");
  // The second run meets both cases at once: OR IGNORE passes over the noaa row, which keeps its
  // own command and its switched-on state, while demo-booking is missing and comes back switched
  // off.
  ASSERT_TRUE(apply(*db_, run_migration_105));
  EXPECT_EQ(texts(*db_, "SELECT name || ' ' || command || ' ' || active FROM mcp_servers WHERE name IN "
                        "('noaa', 'demo-booking') ORDER BY name"),
            (Strings{"demo-booking node 0", "noaa /opt/node 1"}));
}

TEST_F(Migrations102To108Test, BareHelloWorldTriggerGoesOtherToolsKeepIt) {
  // lower() makes 'Hello World' equal to the retired keyword. The other two differ by an
  // exclamation mark and by an extra word, so an exact comparison leaves them alone.
  exec(*db_, R"(
    INSERT INTO intent_mappings (keyword, server_name, tool_name) VALUES
      ('Hello World', 'orv-core', 'qc_load_skill'),
      ('HELLO WORLD!', 'orv-core', 'qc_load_skill'),
      ('hello world please', 'orv-core', 'ld4_load_skill');
  )");
  ASSERT_TRUE(apply(*db_, run_migration_106));
  // Byte order puts capitals before small letters, so 'HELLO WORLD!' comes first.
  EXPECT_EQ(texts(*db_, "SELECT keyword FROM intent_mappings WHERE lower(keyword) LIKE 'hello world%' ORDER BY 1"),
            (Strings{"HELLO WORLD!", "hello world please"}));

  // The keyword alone is not enough to delete a row: the greeter row has a tool that is not a
  // skill loader and stays, while the mixed-case row for ld4_load_skill goes.
  exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name) VALUES "
             "('hello world', 'greeter', 'say_hello'), ('HeLLo WoRLD', 'orv-core', 'ld4_load_skill')");
  ASSERT_TRUE(apply(*db_, run_migration_106));
  EXPECT_EQ(texts(*db_, "SELECT keyword || '>' || tool_name FROM intent_mappings WHERE lower(keyword) = 'hello world'"),
            Strings{"hello world>say_hello"});
}

TEST_F(Migrations102To108Test, WeatherConnectorSwitchedOnWithToolsAndKeywords) {
  ASSERT_TRUE(apply(*db_, run_migration_105));
  // Sets up two conflicts for the seeds: the keyword 'weather' already belongs to another server,
  // and noaa already has an 'alerts' tool with its own description.
  exec(*db_, R"(
    INSERT INTO mcp_servers (name, command, args) VALUES ('my-weather', 'x', '[]');
    INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES ('weather', 'my-weather', 'now', 50);
    INSERT INTO tools (server_id, name, description) SELECT id, 'alerts', 'mine' FROM mcp_servers WHERE name = 'noaa';
  )");
  ASSERT_TRUE(apply(*db_, run_migration_107));
  EXPECT_EQ(texts(*db_, "SELECT active FROM mcp_servers WHERE name = 'noaa'"), Strings{"1"});
  // 'alerts' keeps the text "mine" because its insert is ignored; 'forecast' had no row and gets
  // the seeded one.
  EXPECT_EQ(texts(*db_, "SELECT t.name || '|' || t.description FROM tools t JOIN mcp_servers s ON s.id = t.server_id "
                        "WHERE s.name = 'noaa' ORDER BY t.name"),
            (Strings{"alerts|mine",
                     "forecast|Daily weather forecast for a US zip from the National Weather Service (public): per "
                     "day the date, low_f, high_f and a short summary, about 7 days. If the person names a town, "
                     "pass that town's zip (e.g. Ann Arbor, MI is 48104); for \"here\" or \"home\", use their zip "
                     "from memory or ask."}));
  EXPECT_EQ(texts(*db_, "SELECT input_schema FROM tools WHERE name = 'forecast'"),
            Strings{R"({"type":"object","properties":{"zip":{"type":"string","description":"US 5-digit zip code, e.g. 48104"}},"required":["zip"],"additionalProperties":false})"});
  // A keyword holds one row whatever its server, so 'weather' stays with my-weather at priority 50
  // and only the other five seeds go in. quote keeps a NULL tool_parameters from blanking the
  // line.
  EXPECT_EQ(texts(*db_, "SELECT keyword || '|' || server_name || '|' || tool_name || '|' || priority || '|' || "
                        "quote(tool_parameters) FROM intent_mappings WHERE keyword IN ('weather', 'forecast', "
                        "'weather tomorrow', 'weather alert', 'weather alerts', 'storm warning') ORDER BY keyword"),
            (Strings{"forecast|noaa|forecast|20|NULL", "storm warning|noaa|alerts|25|NULL",
                     "weather|my-weather|now|50|NULL", "weather alert|noaa|alerts|25|NULL",
                     "weather alerts|noaa|alerts|25|NULL", "weather tomorrow|noaa|forecast|25|NULL"}));
}

TEST_F(Migrations102To108Test, WeatherKeywordsWithoutTheServerAreLeftForTheOrphanCleanUp) {
  // Migration 105 is left out on purpose, so there is no noaa row. The tool inserts select from
  // that row and add nothing, while the keyword insert has fixed values and adds all six.
  ASSERT_TRUE(apply(*db_, run_migration_107));
  EXPECT_EQ(texts(*db_, "SELECT COUNT(*) FROM tools"), Strings{"0"});
  EXPECT_EQ(texts(*db_, "SELECT COUNT(*) FROM intent_mappings WHERE server_name = 'noaa'"), Strings{"6"});
  // A separate step that takes the Database, not part of migration 107. It drops the six keywords
  // because no server named noaa exists.
  auto removed = delete_orphan_intent_mappings(*db_);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(texts(*db_, "SELECT COUNT(*) FROM intent_mappings WHERE server_name = 'noaa'"), Strings{"0"});
}

TEST_F(Migrations102To108Test, HelloSkillRowsRetiredOthersKept) {
  // The first two rows must go. 'walk me through' names a different skill and 'other tool' is not
  // a skill loader. 'not json' mentions hello, but its parameters are not valid JSON, so the CASE
  // yields NULL, the IN test is not true and the row stays.
  exec(*db_, R"(
    INSERT INTO intent_mappings (keyword, server_name, tool_name, tool_parameters) VALUES
      ('say hello', 'orv-core', 'qc_load_skill', '{"skill_name":"hello"}'),
      ('old hello', 'orv-core', 'ld4_load_skill', '{"skill_name":"qo-hello"}'),
      ('walk me through', 'orv-core', 'qc_load_skill', '{"skill_name":"hello-world"}'),
      ('not json', 'orv-core', 'qc_load_skill', 'skill_name=hello'),
      ('other tool', 'greeter', 'run', '{"skill_name":"hello"}');
    INSERT INTO skills_registry (name, file_path) VALUES ('hello', 'a'), ('qo-hello', 'b'), ('hello-world', 'c');
  )");
  auto st = apply(*db_, run_migration_108);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(texts(*db_, "SELECT keyword FROM intent_mappings WHERE keyword IN ('say hello', 'old hello', "
                        "'walk me through', 'not json', 'other tool') ORDER BY keyword"),
            (Strings{"not json", "other tool", "walk me through"}));
  // The names are compared whole, so hello-world survives although it contains hello.
  EXPECT_EQ(texts(*db_, "SELECT name FROM skills_registry WHERE name LIKE '%hello%'"), Strings{"hello-world"});
  EXPECT_EQ(texts(*db_, "SELECT MAX(version) FROM schema_version"), Strings{"108"});
}

TEST_F(Migrations102To108Test, MessagesAreTheFixedLines) {
  // Without DEBUG these lines are not printed. No skill folder is written in this test, so
  // migration 108 adds no line about a move.
  setenv("DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  for (Body body : {run_migration_102, run_migration_103, run_migration_104, run_migration_105, run_migration_106,
                    run_migration_107, run_migration_108}) {
    ASSERT_TRUE(apply(*db_, body));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Migration 102: scheduled_tasks.timezone\n"
            "Migration 103: circles (PLAN-SHARED-ORV C0)\n"
            "Migration 104: circle receipts (PLAN-SHARED-ORV C4)\n"
            "Migration 105: brand connectors registered inactive\n"
            "Migration 106: bare 'hello world' skill trigger dropped\n"
            "Migration 107: noaa weather on for everyone\n"
            "Migration 108: hello help skill retired\n");
}

TEST_F(Migrations102To108Test, HelloSkillFolderMovedAsideUnderAFreeName) {
  // The CRLF line ends and the spaces around the name line test the trimming: the line still has
  // to come out as exactly "name: hello".
  write_skill("---\r\n  name: hello  \r\ndescription: the old help\r\n---\r\n");
  // Takes the first two names, one with a folder and one with a plain file. Any kind of entry
  // counts as taken, so the search tries hello, then hello-2, and settles on hello-3.
  dir_.write("archive/disabled-skills/hello/SKILL.md", "an earlier retirement");
  dir_.write("archive/disabled-skills/hello-2", "a file, not a folder");
  setenv("DEBUG", "1", 1);

  ::testing::internal::CaptureStderr();
  auto st = apply(*db_, run_migration_108);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(st) << st.error().message();

  const fs::path target = root() / "archive" / "disabled-skills" / "hello-3";
  // The folder line comes first because the move queues its message before the migration queues
  // its fixed line.
  EXPECT_EQ(err, "Migration 108: hello skill folder moved to " + target.string() +
                     "\nMigration 108: hello help skill retired\n");
  EXPECT_FALSE(fs::exists(root() / "skills" / "orv-core" / "hello"));
  EXPECT_TRUE(fs::exists(target / "notes.txt"));
  // The earlier retirement is still in place, neither replaced nor merged with the new one.
  EXPECT_TRUE(fs::exists(root() / "archive" / "disabled-skills" / "hello" / "SKILL.md"));

  // Nothing left to move the second time.
  ::testing::internal::CaptureStderr();
  // SKILL.md can no longer be read at the old place, so the step returns before it looks for a
  // free name and no hello-4 appears.
  ASSERT_TRUE(apply(*db_, run_migration_108));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Migration 108: hello help skill retired\n");
}

TEST_F(Migrations102To108Test, FolderThatIsNotTheHelloSkillStays) {
  // The text of one SKILL.md that must not be taken for the old help skill, and the label shown
  // when its round fails.
  struct Case {
    std::string skill_md;
    std::string why;
  };
  std::string late;
  for (int i = 0; i < 10; ++i) late += "line\n";
  // The last case has a matching first line, so only the UTF-8 check keeps the folder in place.
  // Its length of 14 is the 12 bytes of that line plus the two invalid ones.
  const Case cases[] = {
      {late + "name: hello\n", "named on line 11"},
      {"name: hello-world\n", "another skill"},
      {"name:hello\n", "not the exact line"},
      {std::string("name: hello\n\xff\xfe", 14), "not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Every round reuses the same folder: it must not have moved, so only the text of SKILL.md
    // changes.
    write_skill(c.skill_md);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(apply(*db_, run_migration_108));
    // A failed move would print here even without DEBUG, so silence means that no move was tried
    // and failed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::exists(root() / "skills" / "orv-core" / "hello" / "notes.txt"));
    // The archive folder is created only after the skill has been recognised, so its absence shows
    // that the step stopped before that.
    EXPECT_FALSE(fs::exists(root() / "archive"));
  }
}

TEST_F(Migrations102To108Test, OnlyTheCoreFileRetiresTheFolder) {
  // A folder that the core file would retire, so only the database's name can be what keeps it in
  // place.
  write_skill("name: hello\n");
  // other.db lies in the same root but fails the file name check. An in-memory database has an
  // empty file path, and the step returns even earlier.
  for (const std::string& name : {(root() / "other.db").string(), std::string(":memory:")}) {
    SCOPED_TRACE(name);
    auto db = at_version_101(name);
    exec(*db, "INSERT INTO skills_registry (name, file_path) VALUES ('hello', 'x')");
    ASSERT_TRUE(apply(*db, run_migration_108));
    // The rows are cleaned in any database; only the folder move is tied to the core file.
    EXPECT_EQ(texts(*db, "SELECT COUNT(*) FROM skills_registry WHERE name = 'hello'"), Strings{"0"});
    EXPECT_EQ(texts(*db, "SELECT MAX(version) FROM schema_version"), Strings{"108"});
    EXPECT_TRUE(fs::exists(root() / "skills" / "orv-core" / "hello" / "SKILL.md"));
  }
}

TEST_F(Migrations102To108Test, FailedMoveIsReportedButNotAFailure) {
  write_skill("name: hello\n");
  // A plain file where a directory is needed makes create_directories fail, before any name is
  // tried or anything is moved.
  dir_.write("archive/disabled-skills", "a file where the archive folder goes");

  ::testing::internal::CaptureStderr();
  auto st = apply(*db_, run_migration_108);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(st) << st.error().message();
  // Printed straight to stderr, not through the debug messages, so it appears although DEBUG is
  // not set here.
  EXPECT_EQ(err, "[migration 108] could not move the hello skill folder aside: Not a directory\n");
  EXPECT_TRUE(fs::exists(root() / "skills" / "orv-core" / "hello" / "SKILL.md"));
  // The version is recorded before the move is tried, and the move returns no status, so its
  // failure cannot undo the migration.
  EXPECT_EQ(texts(*db_, "SELECT MAX(version) FROM schema_version"), Strings{"108"});
}

}  // namespace
}  // namespace orv::db
