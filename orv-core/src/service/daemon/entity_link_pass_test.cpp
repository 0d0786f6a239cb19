// The daemon's linking run over real memory.db and orv-core.db files: its
// batches, its watermark and its lines.
#include "daemon/entity_link_pass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "daemon/settings.h"
#include "db/database.h"
#include "sqlite/sqlite.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using orv::testing::exec;

class EntityLinkPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = dir_.path() / "orv-core.db";
    auto c = sqlite::Connection::open(core_.string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c) << c.error().chain();
    ASSERT_TRUE(
        c->execute_batch("CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
    auto m = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(m) << m.error().chain();
    memory_ = *m;
    exec(*memory_,
         "INSERT INTO memory_entities (id, canonical, kind) VALUES (1, 'Robert Smith', 'name');"
         "INSERT INTO memory_entity_aliases (alias_key, entity_id, display) VALUES"
         " ('@rsmith', 1, '@rsmith')");
  }
  // Chunks with row ids 1..n; every thousandth mentions @rsmith.
  void chunks(int n) {
    exec(*memory_, "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < " +
                       std::to_string(n) +
                       ") INSERT INTO memory_chunks (rowid, id, path, text, hash, model)"
                       " SELECT x, 'c' || x, 'p', CASE WHEN x % 1000 = 0 THEN 'ping @rsmith'"
                       " ELSE 'note ' || x END, 'h', 'm' FROM s");
  }
  std::optional<std::string> watermark() {
    auto c = sqlite::Connection::open(core_.string(), sqlite::kReadWrite);
    if (!c) return std::nullopt;
    return metadata_text(*c, "entities_link_rowid");
  }
  // What one run prints.
  std::string run() {
    ::testing::internal::CaptureStderr();
    entity_link_pass(core_, *memory_);
    return ::testing::internal::GetCapturedStderr();
  }

  orv::testing::TempDir dir_;
  fs::path core_;
  db::DatabasePtr memory_;
};

TEST_F(EntityLinkPassTest, FirstRunLinksTheWholeBacklog) {
  chunks(12000);
  EXPECT_EQ(run(), "[entities-link] 12000 new chunk(s) → 12 mention(s)\n");
  EXPECT_EQ(watermark(), "12000");
  EXPECT_EQ(orv::testing::one(*memory_, "SELECT count(*) FROM memory_entity_mentions"), "12");
  EXPECT_EQ(run(), "");  // nothing new
  EXPECT_EQ(watermark(), "12000");
}

TEST_F(EntityLinkPassTest, AFailingBatchEndsTheRunAndIsRepeated) {
  chunks(12000);
  // The third batch (row ids 10001..12000) cannot write its mention.
  exec(*memory_,
       "CREATE TRIGGER refuse BEFORE INSERT ON memory_entity_mentions WHEN NEW.chunk_id = 'c11000'"
       " BEGIN SELECT RAISE(ABORT, 'mention refused'); END");
  const auto out = run();
  EXPECT_NE(out.find("[entities-link] non-fatal: "), std::string::npos) << out;
  EXPECT_NE(out.find("mention refused"), std::string::npos) << out;
  EXPECT_NE(out.find("[entities-link] 10000 new chunk(s) → 10 mention(s)\n"), std::string::npos)
      << out;
  EXPECT_EQ(watermark(), "10000");  // stored after each of the first two batches

  exec(*memory_, "DROP TRIGGER refuse");
  EXPECT_EQ(run(), "[entities-link] 2000 new chunk(s) → 2 mention(s)\n");
  EXPECT_EQ(watermark(), "12000");
}

TEST_F(EntityLinkPassTest, StoredWatermarkIsReadAsASignedNumber) {
  chunks(2999);  // mentions in chunks 1000 and 2000
  struct Case {
    const char* stored;
    const char* printed;
  };
  const Case cases[] = {
      {"abc", "[entities-link] 2999 new chunk(s) → 2 mention(s)\n"},
      {"", "[entities-link] 2999 new chunk(s) → 2 mention(s)\n"},
      {"99999999999999999999", "[entities-link] 2999 new chunk(s) → 2 mention(s)\n"},
      {"-7", "[entities-link] 2999 new chunk(s) → 2 mention(s)\n"},
      {"+1500", "[entities-link] 1499 new chunk(s) → 1 mention(s)\n"},
      {"2500", ""},  // read 499 chunks, linked none: no line
  };
  for (const auto& c : cases) {
    exec(*memory_, "DELETE FROM memory_entity_mentions");
    set_metadata(core_, "entities_link_rowid", c.stored);
    EXPECT_EQ(run(), c.printed) << c.stored;
    EXPECT_EQ(watermark(), "2999") << c.stored;
  }
}

}  // namespace
}  // namespace orv::daemon
