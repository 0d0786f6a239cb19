// The metadata lookup's errors on a real file, and the path forms over it.
#include "db/metadata.h"

#include <gtest/gtest.h>

#include "sqlite/sqlite.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::TempDir;

class MetadataTable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = sqlite::Connection::open(path_.string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c);
    conn_ = std::move(*c);
    // No NOT NULL on value, so a stored NULL can be shown too.
    ASSERT_TRUE(conn_.execute_batch(
        "CREATE TABLE metadata (key TEXT PRIMARY KEY, value);"
        "INSERT INTO metadata VALUES ('stamp', '2026-03-02T09:59:00+00:00'),"
        " ('count', 42), ('gone', NULL);"));
  }
  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "orv-core.db";
  sqlite::Connection conn_;
};

TEST_F(MetadataTable, LookupGivesTextAndNamesEachFailure) {
  auto st = conn_.prepare("SELECT value FROM metadata WHERE key = ?1");
  ASSERT_TRUE(st);
  auto found = metadata_lookup(*st, "stamp");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "2026-03-02T09:59:00+00:00");

  auto missing = metadata_lookup(*st, "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no metadata row for absent");

  // An integer or a NULL is no text, not a converted value.
  for (const char* key : {"count", "gone"}) {
    auto wrong = metadata_lookup(*st, key);
    ASSERT_FALSE(wrong) << key;
    EXPECT_NE(wrong.error().message().find("Invalid column type"), std::string::npos) << key;
  }
  // Reset after every outcome: the same statement still answers.
  EXPECT_EQ(metadata_lookup(*st, "stamp").value_or(""), "2026-03-02T09:59:00+00:00");

  auto two = conn_.prepare("SELECT value FROM metadata WHERE key = ?1 OR key = ?2");
  ASSERT_TRUE(two);
  auto refused = metadata_lookup(*two, "stamp");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "metadata lookup takes one parameter, not 2");
}

TEST_F(MetadataTable, PathFormsAnswerNothingOnEveryFailure) {
  EXPECT_EQ(get_metadata(path_, "stamp"), "2026-03-02T09:59:00+00:00");
  EXPECT_EQ(get_metadata(path_, "absent"), std::nullopt);
  EXPECT_EQ(get_metadata(path_, "count"), std::nullopt);

  set_metadata(path_, "stamp", "later");
  EXPECT_EQ(get_metadata(path_, "stamp"), "later");

  // A file without the table: the write is dropped, the read says nothing.
  const auto bare = dir_.path() / "bare.db";
  set_metadata(bare, "stamp", "x");
  EXPECT_EQ(get_metadata(bare, "stamp"), std::nullopt);
}

}  // namespace
}  // namespace orv::db
