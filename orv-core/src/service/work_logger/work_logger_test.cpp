// The work logger against a real core database: the rows it writes, the
// one-line loggers' texts, and the in-memory stand-in when the file cannot
// be opened.
#include "work_logger/work_logger.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::work_logger {
namespace {

using orv::testing::one;
using orv::testing::texts;

class WorkLoggerTest : public orv::testing::CoreDbTest {};

// Joins a row into one text so a test can compare whole rows. The nullable columns need `ifnull`,
// since in SQL joining a NULL with `||` makes the whole result NULL. Ordering by id lists rows as
// they were inserted, which the expected lists rely on.
constexpr std::string_view kRow =
    "SELECT message || '|' || category || '|' || source || '|' || ifnull(agent_type, 'NULL') || '|' "
    "|| ifnull(session_id, 'NULL') || '|' || ifnull(metadata, 'NULL') FROM work_logs ORDER BY id";

TEST_F(WorkLoggerTest, OpenedOnTheProjectRootEachEntryIsOneRowOfTheCoreFile) {
  auto logger = WorkLogger::open(project::Root{dir_.path()});
  EXPECT_FALSE(logger.discarded());
  ASSERT_TRUE(logger.log("wrote the parser", "feature", "claude", "s-1"));
  // Without an agent type or session both columns are NULL, while `source` still reads "ld4"
  // because the table supplies it.
  ASSERT_TRUE(logger.log("plain", "general"));
  // Read through the fixture's own handle: the rows are in the file.
  EXPECT_EQ(texts(*db_, kRow), (std::vector<std::string>{"wrote the parser|feature|ld4|claude|s-1|NULL",
                                                          "plain|general|ld4|NULL|NULL|NULL"}));
}

TEST_F(WorkLoggerTest, TheOneLineLoggersWriteTheirTextAndCategory) {
  // Shares the fixture's database, so the rows can be read back through `db_` without opening the
  // file again.
  WorkLogger logger(db_);
  // Returns nothing to assert on; the first expected row below is the proof that it wrote.
  log_health_failure_blocking(logger, "weather", "Connection refused");
  ASSERT_TRUE(log_installation_blocking(logger, "fetch", "manual connection"));
  ASSERT_TRUE(log_tool_call_blocking(logger, "echo", "everything"));
  EXPECT_EQ(texts(*db_, kRow),
            (std::vector<std::string>{
                "Health check failed for server 'weather': Connection refused|health|ld4|NULL|NULL|NULL",
                "Installed MCP server 'fetch' via manual connection|installation|ld4|NULL|NULL|NULL",
                "Called tool 'echo' on server 'everything'|tool_call|ld4|NULL|NULL|NULL"}));
}

TEST_F(WorkLoggerTest, AnInsertThatFailsIsTheDatabaseError) {
  // With the table gone the connection still works but the insert fails, which reaches the error
  // path inside `log` and not its null-pointer check.
  orv::testing::exec(*db_, "DROP TABLE work_logs");
  WorkLogger logger(db_);
  auto written = logger.log("m", "general");
  ASSERT_FALSE(written);
  // Looks for the table's name anywhere in the error chain, so the test does not depend on the
  // database's exact wording.
  EXPECT_NE(written.error().chain().find("work_logs"), std::string::npos) << written.error().chain();
  // The health logger drops the same failure.
  log_health_failure_blocking(logger, "s", "e");
}

TEST_F(WorkLoggerTest, AWorkerMessageIsAWorkerRowConfirmedOnTheSink) {
  std::string out;
  // Collects the text by reference and reports success, so `out` holds what was confirmed so far,
  // in order.
  const TextSink sink = [&out](std::string_view text) -> Status {
    out += text;
    return {};
  };
  ASSERT_TRUE(log_worker_message(*db_, "fixed the build", sink));
  // An empty message is accepted: its row begins directly with the separator, and its confirmation
  // ends after the colon and space.
  ASSERT_TRUE(log_worker_message(*db_, "", sink));
  EXPECT_EQ(out, "✅ Logged: fixed the build\n✅ Logged: \n");
  EXPECT_EQ(texts(*db_, kRow), (std::vector<std::string>{"fixed the build|general|ld4|worker|NULL|NULL",
                                                          "|general|ld4|worker|NULL|NULL"}));

  // A failed insert is the database's error, and nothing is confirmed.
  out.clear();
  // Dropped only after the rows above were compared, since that query reads the same table.
  orv::testing::exec(*db_, "DROP TABLE work_logs");
  auto written = log_worker_message(*db_, "lost", sink);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("work_logs"), std::string::npos) << written.error().chain();
  // `out` was cleared before the failing call, so an empty text shows that the sink was not
  // reached.
  EXPECT_EQ(out, "");
}

TEST_F(WorkLoggerTest, AnEntryBindsItsFiveValuesInOrderAndAbsentOnesAsNull) {
  // All five values differ, so two parameters bound in swapped order would show up in the row
  // compared below.
  auto n = insert_entry(*db_, kWorkerEntrySql, {"shipped", "release", "qc_1234abcd", R"({"v":1})", "proj-1"});
  ASSERT_TRUE(n) << n.error().chain();
  EXPECT_EQ(*n, 1);
  ASSERT_TRUE(insert_entry(*db_, kWorkerEntrySql, {"bare", "general", std::nullopt, std::nullopt, std::nullopt}));
  // Uses its own query because `kRow` leaves out `project_id`. The agent type needs no `ifnull`
  // here, as the worker's statement writes it as a literal.
  EXPECT_EQ(texts(*db_, "SELECT message || '|' || category || '|' || source || '|' || agent_type || '|' || "
                        "ifnull(session_id, 'NULL') || '|' || ifnull(metadata, 'NULL') || '|' || "
                        "ifnull(project_id, 'NULL') FROM work_logs ORDER BY id"),
            (std::vector<std::string>{R"(shipped|release|ld4|worker|qc_1234abcd|{"v":1}|proj-1)",
                                      "bare|general|ld4|worker|NULL|NULL|NULL"}));
}

TEST_F(WorkLoggerTest, AWorkEntryIsAGeneralRowOfItsSessionEchoedUnderDebug) {
  WorkLogger logger(db_);
  struct Case {
    std::optional<std::string_view> session;
    bool debug;
    std::string echoed;
  };
  // The first session id is longer than 12 bytes to show the cut in the echo; the last case has
  // DEBUG unset and expects silence.
  const std::vector<Case> cases = {
      {"0123456789abcdef-long-id", true, "📝 [Work Log][0123456789ab][Unknown]: fixed it\n"},
      {std::nullopt, true, "📝 [Work Log][Unknown]: fixed it\n"},
      {"s-1", false, ""},
  };
  for (const auto& c : cases) {
    orv::testing::EnvGuard env;
    // The debug cases set DEBUG to an empty text, which pins down that its presence turns the echo
    // on, whatever its value. The null pointer leaves it unset.
    env.set("DEBUG", c.debug ? "" : nullptr);
    ::testing::internal::CaptureStdout();
    auto written = log_work(logger, c.session, "fixed it");
    // The capture ends before the assertion on `written`, so a failed write cannot leave the test
    // with standard output still captured.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.echoed);
    ASSERT_TRUE(written) << written.error().chain();
  }
  // Each case leaves a row, the silent one included, and the session id is stored whole: the cut
  // to 12 bytes applies to the echo alone.
  EXPECT_EQ(texts(*db_, kRow),
            (std::vector<std::string>{"fixed it|general|ld4|NULL|0123456789abcdef-long-id|NULL",
                                      "fixed it|general|ld4|NULL|NULL|NULL",
                                      "fixed it|general|ld4|NULL|s-1|NULL"}));

  // A row that is not written is the error, and nothing is echoed.
  orv::testing::exec(*db_, "DROP TABLE work_logs");
  orv::testing::EnvGuard env;
  env.set("DEBUG", "1");
  ::testing::internal::CaptureStdout();
  // DEBUG is set here, so the silence checked next comes from `log_work` returning on the failed
  // insert before it reaches the echo.
  EXPECT_FALSE(log_work(logger, std::nullopt, "lost"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(WorkLoggerFallback, AnUnopenableCoreFileGivesAnInMemoryLoggerWhoseWritesSucceedAndVanish) {
  orv::testing::TempDir dir;
  // A folder where the file should be: SQLite cannot open it.
  std::filesystem::create_directory(dir.path() / "orv-core.db");
  // Runs the fallback with and without DEBUG: the notice depends on it, while the switch to memory
  // and the successful write do not.
  for (bool debug : {false, true}) {
    orv::testing::EnvGuard env;
    env.set("DEBUG", debug ? "1" : nullptr);
    ::testing::internal::CaptureStdout();
    auto logger = WorkLogger::open(project::Root{dir.path()});
    const std::string said = ::testing::internal::GetCapturedStdout();
    // The only sign of the fallback when DEBUG is unset, since `open` returns a logger either way.
    EXPECT_TRUE(logger.discarded());
    EXPECT_EQ(said, debug ? "⚠️  Failed to open work logger DB - using in-memory (writes discarded)\n" : "");
    EXPECT_TRUE(logger.log("lost", "general"));
    // The count is 1 in both rounds, because the second logger gets a fresh in-memory database and
    // does not see the first one's row.
    EXPECT_EQ(one(*logger.database(), "SELECT count(*) FROM work_logs"), "1");
  }
  // The folder is still there after both rounds, so the fallback did not replace it with a
  // database file.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "orv-core.db"));
}

}  // namespace
}  // namespace orv::work_logger
