/*
 * Checks what each part of a MEMORY.md rendering's profile and work-log blocks puts into
 * RenderState, and when it leaves the state as it was. The profile tests share a memory database
 * fixture and go from host trust through the heading's age to the finished block. The work-log
 * tests write real database files in a temporary folder and read them back by path while the
 * writing connection is still open. The reserve and continuity tests need no database, only a
 * state with chosen budgets. The last test takes a gateway database from absent, to lacking its
 * table, to filled.
 */
#include "memory_render/profile_block.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/vault_store.h"
#include "memory/vaults.h"
#include "memory_render/profile_store.h"
#include "memory_render/render_queries.h"
#include "memory_render/render_text.h"
#include "sqlite/sqlite.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/time_text.h"

namespace orv::memory::render {
namespace {

using namespace std::chrono_literals;
using orv::testing::EnvGuard;
using orv::testing::exec;
using orv::testing::TempDir;

// Turns a stored UTC text into a time point, so that ages in the tests come from fixed times and
// not from the running clock. Pass only "YYYY-MM-DD HH:MM:SS": the pattern has no place for a "T",
// a fraction or an offset.
std::chrono::system_clock::time_point at(std::string_view stored) {
  auto read = user_time::read_pattern(stored, "%Y-%m-%d %H:%M:%S");
  EXPECT_TRUE(read) << stored;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(read->time_since_epoch()));
}

// Sets just the two budgets; text and bullets start empty, so a test can compare the whole of
// state.text with what one block wrote.
RenderState fresh_state(std::size_t remaining, std::size_t bullets) {
  RenderState state;
  state.remaining = remaining;
  state.bullets_left = bullets;
  return state;
}

// Sets up two vaults that differ in include_profile, to show that being listed in a vault is not
// enough for trust. The first host is in mixed case, so the lower-case lookups match only if case
// is ignored.
class HostTrustTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A "1" inherited from the calling shell would trust every host and turn the expected refusals
    // into failures.
    env_.set("ORV_PACKET_HOST_TRUST_ALL", nullptr);
    // A fatal failure in the base SetUp returns only from that function; this wrapper stops here
    // too, before db_ is used below.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    vaults::VaultRules shared;
    shared.hosts = {"Notion.SO"};
    shared.include_profile = true;
    ASSERT_TRUE(vaults::create(*db_, "shared", shared));
    vaults::VaultRules closed;
    // include_profile keeps its default here, and the cases expect mail.example to be refused.
    closed.hosts = {"mail.example"};
    ASSERT_TRUE(vaults::create(*db_, "closed", closed));
  }
  EnvGuard env_;
};

TEST_F(HostTrustTest, FixedListAndProfileVaults) {
  struct Case {
    std::optional<std::string_view> host;
    bool trusted;
  };
  const Case cases[] = {
      {std::nullopt, false},   {"", false},
      {"   ", false},          {" Cursor ", true},
      {"claude-code", true},   {"DAEMON", true},
      {"cursor.app", false},   {"unknown-ide", false},
      {"notion.so", true},     {" NOTION.so", true},
      {"mail.example", false}, {"www.notion.so", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_trusted(*db_, c.host), c.trusted) << (c.host ? std::string(*c.host) : "(none)");
  }
}

TEST_F(HostTrustTest, TrustAllTakesExactlyOne) {
  env_.set("ORV_PACKET_HOST_TRUST_ALL", "1");
  EXPECT_TRUE(host_trusted(*db_, std::nullopt));
  EXPECT_TRUE(host_trusted(*db_, "unknown-ide"));
  // " 1" is refused although host names are trimmed: the variable's value is compared as it
  // stands.
  for (const char* other : {"true", "yes", " 1"}) {
    env_.set("ORV_PACKET_HOST_TRUST_ALL", other);
    EXPECT_FALSE(host_trusted(*db_, "unknown-ide")) << other;
    EXPECT_FALSE(host_trusted(*db_, std::nullopt)) << other;
  }
}

TEST_F(HostTrustTest, AVaultListThatCannotBeReadTrustsNoOneMore) {
  // With both tables gone the vault lookup fails. The host known only from a vault loses its
  // trust, while "cursor" keeps it because the built-in names do not depend on these tables.
  exec(*db_, "DROP TABLE memory_vault_overrides; DROP TABLE memory_vaults");
  EXPECT_FALSE(host_trusted(*db_, "notion.so"));
  EXPECT_TRUE(host_trusted(*db_, "cursor"));
}

TEST(ProfileHeading, AgeInHoursThenDays) {
  const auto now = at("2024-05-10 12:00:00");
  struct Case {
    std::string_view updated_at;
    std::string_view heading;
  };
  // Ages are cut down to whole units. 06:00 on the 9th to noon on the 10th is 30 hours; 10:00:00.5
  // on the 8th is just under 50 hours, which gives 2 days. The entry at 12:00:00.5 on the 8th is
  // half a second short of 48 hours and must still read 47h, so the fraction has to count.
  const Case cases[] = {
      {"2024-05-09 06:00:00", "## Identity (profile, 30h old)\n"},
      {"2024-05-08T10:00:00.5", "## Identity (profile, 2d old)\n"},
      {"2024-05-10 07:00:00", "## Identity (profile)\n"},
      {"2024-05-09 12:00:01", "## Identity (profile)\n"},  // 86399 s
      {"2024-05-09 12:00:00", "## Identity (profile, 24h old)\n"},
      {"2024-05-08 12:00:00.5", "## Identity (profile, 47h old)\n"},
      {"2024-05-08 12:00:00", "## Identity (profile, 2d old)\n"},
      {"2024-05-01T12:00:00+00:00", "## Identity (profile, 9d old)\n"},
      {"2024-05-10 20:00:00", "## Identity (profile)\n"},  // in the future
      {"yesterday", "## Identity (profile)\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(profile_heading(c.updated_at, now), c.heading) << c.updated_at;
}

// Stores a profile in memory.db and renders the block into a fresh state.
class ProfileBlockTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    env_.set("ORV_PACKET_HOST_TRUST_ALL", nullptr);
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // store() only writes the row, so the table has to exist before a test calls it.
    ASSERT_TRUE(reflection::ensure_profile_table(*db_));
  }
  // Replaces row 1, so a second call within a test swaps the profile. The counts 3 and 5 only fill
  // their columns; no test here looks at them.
  void store(std::string_view profile, std::string_view updated_at) {
    ASSERT_TRUE(reflection::store_profile(*db_, profile, updated_at, 3, 5));
  }
  // Starts from a new state on each call, so budgets and text of an earlier render do not carry
  // over. The pointers handed on point into pinned_ and are collected anew each time, which lets a
  // test add pins between renders even if the vector moves its elements.
  std::string render(std::optional<std::string_view> host, std::size_t remaining = 4000,
                     std::size_t bullets = 40) {
    state_ = fresh_state(remaining, bullets);
    std::vector<const RenderCandidate*> pinned;
    for (const auto& p : pinned_) pinned.push_back(&p);
    admitted_ = render_profile_block(state_, *db_, host, now_, pinned);
    return state_.text;
  }
  RenderCandidate pin(std::string id, std::string text) {
    RenderCandidate c;
    c.id = std::move(id);
    c.text = std::move(text);
    c.chunk_tag = "BOUNDARY";
    c.pinned = true;
    return c;
  }
  EnvGuard env_;
  std::chrono::system_clock::time_point now_ = at("2024-05-10 12:00:00");
  std::vector<RenderCandidate> pinned_;
  RenderState state_;
  std::size_t admitted_ = 0;
};

TEST_F(ProfileBlockTest, TrustedHostGetsTheAgedHeadingAndOneBulletPerLine) {
  // Four lines go in and two bullets come out: the heading line and the two-byte "ok" are dropped,
  // and the carriage return and the asterisks do not reach the output.
  store("I am a backend engineer in Lisbon.\r\n# heading\nok\n**I prefer** tea over coffee\n",
        "2024-05-09 06:00:00");
  EXPECT_EQ(render(" Cursor "),
            "## Identity (profile, 30h old)\n"
            "- I am a backend engineer in Lisbon.\n"
            "- I prefer tea over coffee\n"
            "\n");
  EXPECT_EQ(admitted_, 2u);
  ASSERT_EQ(state_.bullets.size(), 2u);
  EXPECT_EQ(state_.bullets[0].chunk_id, "profile:0");
  // The tea line is the fourth in the stored text but has number 1, so the ids count admitted
  // bullets, not source lines.
  EXPECT_EQ(state_.bullets[1].chunk_id, "profile:1");
  EXPECT_EQ(state_.bullets[1].section, "Identity (profile)");
  EXPECT_FALSE(state_.bullets[1].pinned);
  // The budget pays for everything written, including the heading and the closing empty line. The
  // text is ASCII, so its size in bytes is also its number of characters.
  EXPECT_EQ(state_.remaining, 4000 - state_.text.size());
  EXPECT_EQ(state_.bullets_left, 38u);
}

TEST_F(ProfileBlockTest, FiftyHoursReadAsTwoDays) {
  store("I am a backend engineer in Lisbon.", "2024-05-08T10:00:00+00:00");
  EXPECT_TRUE(render("cursor").starts_with("## Identity (profile, 2d old)\n"));
}

TEST_F(ProfileBlockTest, OnlyTrustedHostsSeeIt) {
  store("I am a backend engineer in Lisbon.", "2024-05-10 11:00:00");
  vaults::VaultRules rules;
  rules.hosts = {"notion.so"};
  rules.include_profile = true;
  ASSERT_TRUE(vaults::create(*db_, "shared", rules));
  EXPECT_EQ(render("unknown-ide"), "");
  EXPECT_EQ(render(std::nullopt), "");
  // The profile is one hour old at now_, hence a heading without an age.
  EXPECT_EQ(render("Notion.so"), "## Identity (profile)\n- I am a backend engineer in Lisbon.\n\n");
  env_.set("ORV_PACKET_HOST_TRUST_ALL", "1");
  EXPECT_EQ(render("unknown-ide"),
            "## Identity (profile)\n- I am a backend engineer in Lisbon.\n\n");
  EXPECT_EQ(render(std::nullopt),
            "## Identity (profile)\n- I am a backend engineer in Lisbon.\n\n");
}

TEST_F(ProfileBlockTest, LinesRepeatingAPinnedFactAreLeftOut) {
  store("Never deploy on Fridays without a rollback plan\nI live in Lisbon with my two cats",
        "2024-05-10 11:00:00");
  // The pin differs from the first profile line by its tag, the asterisks and a missing "a", so an
  // exact comparison would let the line through.
  pinned_.push_back(pin("p1", "[BOUNDARY] **Never** deploy on Fridays without rollback plan"));
  EXPECT_EQ(render("cursor"), "## Identity (profile)\n- I live in Lisbon with my two cats\n\n");
}

TEST_F(ProfileBlockTest, NoBlockWithoutRoomOrAdmittedLines) {
  store("I am a backend engineer in Lisbon.", "2024-05-10 11:00:00");
  EXPECT_EQ(render("cursor", 22), "");  // the heading alone is 22 bytes
  EXPECT_EQ(state_.remaining, 22u);
  // There is room for the heading but no bullet may be added, so the heading must be removed and
  // its characters given back: remaining is 4000 again.
  EXPECT_EQ(render("cursor", 4000, 0), "");
  EXPECT_EQ(state_.remaining, 4000u);
  EXPECT_EQ(admitted_, 0u);
  store("  \n", "2024-05-10 11:00:00");
  EXPECT_EQ(render("cursor"), "");
}

// A work log in a real orv-core.db: kept open read-write (WAL) while the
// block reads it through its own read-only connection.
constexpr std::string_view kWorkLogRows = R"(
INSERT INTO work_logs (id, timestamp, category, message) VALUES
  (1, '2024-05-01 08:00:00', 'feature', 'Oldest entry, beyond the five read'),
  (2, '2024-05-01 09:00:00', 'feature', 'Old global work'),
  (3, '2024-05-02 09:00:00', 'tool_call', 'a tool was called'),
  (4, '2024-05-03 09:00:00', 'bugfix', '  Fixed the parser · details follow'),
  (5, '2024-05-04 09:00:00', 'general', 'ok'),
  (6, '2024-05-05 09:00:00', 'feature', 'Project A work'),
  (7, '2024-05-06 09:00:00', 'general', '   '),
  (8, '2024-05-07 09:00:00', 'scheduler', 'a task ran'),
  (9, '2024-05-08 09:00:00', 'general', 'Wrote the docs
and then more'),
  (10, '2024-05-09 09:00:00', 'feature', 'LONG');
)";

// 150 two-byte characters, 300 bytes, so that a cut counted in bytes would give a different result
// from one counted in characters.
std::string long_message() {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "é";
  return text;
}

// The long message keeps 137 characters plus "...", 140 in all. Row 9 ends at its line break and
// row 4 before its second " · ". Missing are the tool_call and scheduler rows, the blank and "ok"
// messages, and row 6, which belongs to project A. Four lines and not five come back because a row
// dropped after the read still uses up one of the five places.
std::vector<std::string> expected_global() {
  std::string cut;
  for (int i = 0; i < 137; ++i) cut += "é";
  return {"2024-05-09 · feature · " + cut + "...", "2024-05-08 · general · Wrote the docs",
          "2024-05-03 · bugfix · Fixed the parser", "2024-05-01 · feature · Old global work"};
}

// Pass with_project only for a table that has the project_id column, as the last UPDATE names it.
// The long text is bound as a parameter in place of the 'LONG' of row 10.
void fill_work_log(db::Database& core, bool with_project) {
  exec(core, kWorkLogRows);
  ASSERT_TRUE(core.with([](sqlite::Connection& c) {
    return c.execute("UPDATE work_logs SET message = ?1 WHERE id = 10", long_message());
  }));
  if (with_project) exec(core, "UPDATE work_logs SET project_id = 'A' WHERE id = 6");
}

TEST(WorkLogLines, ByProjectFromACurrentCoreDatabase) {
  TempDir dir;
  const auto path = dir.path() / "orv-core.db";
  auto core = db::Database::new_(path.string());
  ASSERT_TRUE(core) << core.error().chain();
  ASSERT_NO_FATAL_FAILURE(fill_work_log(**core, true));
  EXPECT_EQ(load_work_log_lines(path, std::nullopt), expected_global());
  EXPECT_EQ(load_work_log_lines(path, "A"),
            std::vector<std::string>{"2024-05-05 · feature · Project A work"});
  // An unknown project gets an empty list; it does not fall back to the rows without a project.
  EXPECT_TRUE(load_work_log_lines(path, "B").empty());
}

TEST(WorkLogLines, WithoutTheProjectColumnOnlyTheGlobalRenderingGetsLines) {
  TempDir dir;
  const auto path = dir.path() / "orv-core.db";
  auto core = orv::testing::open_core(path);
  exec(*core,
       "CREATE TABLE work_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp DATETIME DEFAULT "
       "CURRENT_TIMESTAMP, message TEXT NOT NULL, category TEXT DEFAULT 'general')");
  ASSERT_NO_FATAL_FAILURE(fill_work_log(*core, false));
  // Row 6 is nobody's project here, so it takes the place of the oldest line.
  std::vector<std::string> expected = expected_global();
  // Index 2 keeps the newest-first order: the 5th of May falls between the 8th and the 3rd.
  expected.insert(expected.begin() + 2, "2024-05-05 · feature · Project A work");
  expected.pop_back();
  EXPECT_EQ(load_work_log_lines(path, std::nullopt), expected);
  // Without the column no row can be tied to a project, so a project rendering gets nothing rather
  // than work that may belong elsewhere.
  EXPECT_TRUE(load_work_log_lines(path, "A").empty());
}

TEST(WorkLogLines, NothingWithoutAReadableLog) {
  TempDir dir;
  EXPECT_TRUE(load_work_log_lines(std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(load_work_log_lines(dir.path() / "absent.db", std::nullopt).empty());
  // The failed read must not leave an empty database file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent.db"));
  auto other = orv::testing::open_core(dir.path() / "other.db");
  exec(*other, "CREATE TABLE t (x)");
  EXPECT_TRUE(load_work_log_lines(dir.path() / "other.db", std::nullopt).empty());
}

TEST(WorkLogReserveTest, AQuarterOfTheBulletsAndCharactersAtMost) {
  const std::vector<std::string> five(5, std::string(40, 'x'));   // estimate 5 * 43 + 21 = 236
  const std::vector<std::string> wide(5, std::string(200, 'x'));  // estimate 1036
  struct Case {
    const std::vector<std::string>* lines;
    std::size_t remaining, bullets, chars, reserved_bullets;
  };
  // Each limit decides at least once. 236 is below both 10000 / 4 and 700; 12 / 4 allows 3
  // bullets; 400 / 4 gives 100 characters while 3 / 4 rounds down to 0 bullets; 1036 is held to
  // 700, and to 500 when 2000 remain.
  const Case cases[] = {
      {&five, 10000, 80, 236, 5}, {&five, 10000, 12, 236, 3}, {&five, 400, 3, 100, 0},
      {&wide, 10000, 80, 700, 5}, {&wide, 2000, 20, 500, 5},
  };
  for (const auto& c : cases) {
    RenderState state = fresh_state(c.remaining, c.bullets);
    const WorkLogReserve got = reserve_for_work_log(state, *c.lines);
    EXPECT_EQ(got.chars, c.chars) << c.remaining << "/" << c.bullets;
    EXPECT_EQ(got.bullets, c.reserved_bullets) << c.remaining << "/" << c.bullets;
    EXPECT_EQ(state.remaining, c.remaining - c.chars);
    EXPECT_EQ(state.bullets_left, c.bullets - c.reserved_bullets);
  }
  RenderState untouched = fresh_state(1000, 80);
  const WorkLogReserve none = reserve_for_work_log(untouched, {});
  EXPECT_EQ(none.chars + none.bullets, 0u);
  EXPECT_EQ(untouched.remaining, 1000u);
  EXPECT_EQ(untouched.bullets_left, 80u);
}

TEST(ContinuityBlock, WritesTheLinesLastWithNoEmptyLineAfter) {
  const std::vector<std::string> lines = {"2024-05-09 · feature · Shipped the exporter",
                                          "2024-05-08 · bugfix · Fixed the parser"};
  RenderState state = fresh_state(500, 5);
  // Text already in the state must stay in front of the block.
  state.text = "# Memory\n";
  EXPECT_EQ(render_continuity_block(state, lines), 2u);
  EXPECT_EQ(state.text,
            "# Memory\n## Where we left off\n- 2024-05-09 · feature · Shipped the exporter\n"
            "- 2024-05-08 · bugfix · Fixed the parser\n");
  EXPECT_EQ(state.bullets_left, 3u);
  ASSERT_EQ(state.bullets.size(), 2u);
  EXPECT_EQ(state.bullets[0].chunk_id, "continuity");
  EXPECT_EQ(state.bullets[0].section, "Where we left off");

  // The heading with its LF is exactly 21 characters, so 21 remaining would leave nothing for a
  // bullet and the block is not started.
  RenderState tight = fresh_state(21, 5);
  EXPECT_EQ(render_continuity_block(tight, lines), 0u);
  EXPECT_EQ(tight.text, "");
  RenderState no_bullets = fresh_state(500, 0);
  EXPECT_EQ(render_continuity_block(no_bullets, lines), 0u);
  EXPECT_EQ(no_bullets.text, "");
}

}  // namespace
}  // namespace orv::memory::render

namespace orv::memory_commands {
namespace {

using orv::testing::exec;

TEST(GatewayProjectName, ReadsTheInstallsGatewayReadOnly) {
  orv::testing::TempDir root;
  const auto folder = root.path() / "MCP-servers" / "orv-console";
  EXPECT_EQ(gateway_project_name(root.path(), "p1"), std::nullopt);  // no file yet
  EXPECT_FALSE(std::filesystem::exists(folder / "gateway.db"));
  std::filesystem::create_directories(folder);
  auto gateway = orv::testing::open_core(folder / "gateway.db");
  exec(*gateway, "CREATE TABLE other (x)");
  EXPECT_EQ(gateway_project_name(root.path(), "p1"), std::nullopt);  // no projects table
  // The name column has no declared type on purpose: a TEXT column would turn 42 into the text
  // '42', and p2 would no longer test a name that is not text.
  exec(*gateway,
       "CREATE TABLE projects (id TEXT PRIMARY KEY, name); "
       "INSERT INTO projects VALUES ('p1', 'Website relaunch'), ('p2', 42)");
  EXPECT_EQ(gateway_project_name(root.path(), "p1"), "Website relaunch");
  EXPECT_EQ(gateway_project_name(root.path(), "p2"), std::nullopt);
  EXPECT_EQ(gateway_project_name(root.path(), "p3"), std::nullopt);
}

}  // namespace
}  // namespace orv::memory_commands
