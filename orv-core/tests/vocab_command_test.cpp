// `vocab` through the built orv-core: the label of a scope as text and as
// JSON, served before the core database, so a locked or broken orv-core.db
// in the project does not stop it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

void expect_answers(const std::filesystem::path& project) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"vocab", "capture:web:chatgpt"}, "ChatGPT\n"},
      {{"vocab", "capture:web:chatgpt", "--json"},
       "{\"scope\":\"capture:web:chatgpt\",\"label\":\"ChatGPT\"}\n"},
      {{"vocab", "  doc ", "--json"}, "{\"scope\":\"  doc \",\"label\":\"a document\"}\n"},
      {{"vocab"}, "memory\n"},
      {{"vocab", "--json"}, "{\"scope\":\"\",\"label\":\"memory\"}\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_orv(c.args, in_project(project));
    EXPECT_EQ(r.code, 0) << c.args[1] << "\n" << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(VocabCommand, PrintsTheLabelAsTextAndJson) {
  TempDir project;
  expect_answers(project.path());
  EXPECT_TRUE(project.listing().empty());  // nothing opened, nothing made
}

TEST(VocabCommand, AnswersWhileTheCoreFileIsLocked) {
  TempDir project;
  const auto core = project.path() / "orv-core.db";
  db::DatabasePtr holder = open_core(core);
  // A rollback journal, so the exclusive lock keeps readers out too.
  exec(*holder, "PRAGMA journal_mode = DELETE; CREATE TABLE t (x); BEGIN EXCLUSIVE; "
                "INSERT INTO t VALUES (1);");
  auto other = db::Connection::open(core.string(), db::kReadWrite | db::kNoMutex);
  ASSERT_TRUE(other) << other.error().chain();
  other->set_busy_timeout(0);
  ASSERT_FALSE(other->query_int("SELECT count(*) FROM t")) << "the test's lock does not hold";

  expect_answers(project.path());
  // Still held through every run; closing the holder ends its transaction.
  EXPECT_FALSE(other->query_int("SELECT count(*) FROM t"));
}

TEST(VocabCommand, AnswersBesideABrokenCoreFile) {
  TempDir project;
  project.write("orv-core.db", "not a database at all, only text");
  expect_answers(project.path());
  EXPECT_EQ(read_file(project.path() / "orv-core.db"), "not a database at all, only text");
}

}  // namespace
}  // namespace orv::testing
