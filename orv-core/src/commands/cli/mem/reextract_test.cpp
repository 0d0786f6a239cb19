// `mem reextract --status` on real orv-core.db and gateway.db files: the
// watermark against the newest gateway row, read without creating anything.
#include "cli/mem/reextract.h"

#include <gtest/gtest.h>

#include <sstream>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;

class ReextractStatus : public ::testing::Test {
 protected:
  fs::path core() const { return project_.path() / "orv-core.db"; }
  fs::path gateway() const { return project_.path() / "MCP-servers" / "orv-console" / "gateway.db"; }
  void sql(const fs::path& file, const std::string& script) {
    fs::create_directories(file.parent_path());
    auto db = db::Database::new_(file.string());
    ASSERT_TRUE(db) << db.error().chain();
    orv::testing::exec(**db, script);
  }
  // The printed line, or "error: " and the error.
  std::string status() {
    std::ostringstream out;
    if (auto s = reextract_status(project_.path(), out); !s) return "error: " + s.error().chain();
    return out.str();
  }
  // The files of the project, the SQLite reader's -wal and -shm companions
  // of a database left out: a read-only open of a WAL file may make them.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const std::string& f : project_.listing())
      if (!f.ends_with("-wal") && !f.ends_with("-shm")) out.push_back(f);
    return out;
  }
  testing::TempDir project_;
};

TEST_F(ReextractStatus, WatermarkAgainstTheNewestGatewayRow) {
  sql(core(), "CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT);"
              "INSERT OR REPLACE INTO metadata (key, value) VALUES ('history_reextract_last_id', '40')");
  sql(gateway(), "CREATE TABLE gateway_messages (id INTEGER PRIMARY KEY, body TEXT);"
                 "INSERT INTO gateway_messages (id, body) VALUES (12, 'a'), (57, 'b')");
  const std::vector<std::string> before = files();
  EXPECT_EQ(status(), "[reextract] watermark 40 / max gateway row 57 (17 rows behind, incl. filtered rows)\n");
  EXPECT_EQ(files(), before);
}

TEST_F(ReextractStatus, MissingWatermarkOrGatewayReadAsZero) {
  sql(core(), "CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT)");
  EXPECT_EQ(status(), "[reextract] watermark 0 / max gateway row 0 (0 rows behind, incl. filtered rows)\n");
  // A gateway file without the table reads as 0 too.
  sql(gateway(), "CREATE TABLE other (x)");
  EXPECT_EQ(status(), "[reextract] watermark 0 / max gateway row 0 (0 rows behind, incl. filtered rows)\n");
  EXPECT_FALSE(fs::exists(project_.path() / "memory.db"));
}

TEST_F(ReextractStatus, AMissingCoreDatabaseIsTheErrorAndIsNotCreated) {
  const std::string r = status();
  EXPECT_TRUE(r.starts_with("error: ")) << r;
  EXPECT_NE(r.find("orv-core.db"), std::string::npos) << r;
  EXPECT_TRUE(project_.listing().empty());
}

}  // namespace
}  // namespace orv::cli::mem
