// Tests of reading gateway_settings from a real gateway.db made here.
#include "config/gateway_setting.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orv::config {
namespace {
namespace fs = std::filesystem;

class GatewaySetting : public ::testing::Test {
 protected:
  // Creates the database at `path` and runs `sql` on it.
  static void make_db(const fs::path& path, const char* sql) {
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  orv::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
};

constexpr const char* kSettings = R"(
CREATE TABLE gateway_settings (key TEXT PRIMARY KEY, value TEXT);
INSERT INTO gateway_settings VALUES
  ('memory_extractor_provider', '  Ollama
'),
  ('blank', ' 	 '),
  ('empty', ''),
  ('null', NULL),
  ('number', 42),
  ('blob', X'6F6E'),
  ('user.timezone', 'Europe/Berlin');
)";

TEST_F(GatewaySetting, ReadsTrimmedTextValues) {
  const fs::path db = dir_ / "gateway.db";
  make_db(db, kSettings);
  EXPECT_EQ(gateway_setting(db, "memory_extractor_provider"), "Ollama");
  EXPECT_EQ(gateway_setting(db, "user.timezone"), "Europe/Berlin");
  EXPECT_EQ(gateway_setting(db, "number"), "42");  // stored as text by the column's affinity
  for (const char* key : {"blank", "empty", "null", "blob", "missing", "USER.TIMEZONE"}) {
    EXPECT_EQ(gateway_setting(db, key), std::nullopt) << key;
  }
  // The key is a bound parameter, never part of the statement.
  EXPECT_EQ(gateway_setting(db, "x' OR '1'='1"), std::nullopt);
}

TEST_F(GatewaySetting, NeverWritesAndNeverFails) {
  EXPECT_EQ(gateway_setting(dir_ / "absent.db", "k"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "absent.db"));  // read-only: nothing created

  const fs::path no_table = dir_ / "other.db";
  make_db(no_table, "CREATE TABLE t (x);");
  EXPECT_EQ(gateway_setting(no_table, "k"), std::nullopt);

  const fs::path garbage = dir_ / "garbage.db";
  {
    std::FILE* f = std::fopen(garbage.c_str(), "wb");
    std::fputs("this is not a database, not at all, just text of some length", f);
    std::fclose(f);
  }
  EXPECT_EQ(gateway_setting(garbage, "k"), std::nullopt);
  EXPECT_EQ(gateway_setting(dir_, "k"), std::nullopt);  // a folder
}

TEST_F(GatewaySetting, PathsWithUriCharacters) {
  // Folder names holding "?", "#" and "%" must not become URI parameters.
  const fs::path db = dir_ / "a?mode=rwc#x%20y" / "gateway.db";
  make_db(db, kSettings);
  EXPECT_EQ(gateway_setting(db, "user.timezone"), "Europe/Berlin");

  // A relative path is resolved against the current folder.
  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  EXPECT_EQ(gateway_setting("a?mode=rwc#x%20y/gateway.db", "user.timezone"), "Europe/Berlin");
  fs::current_path(old);
}

}  // namespace
}  // namespace orv::config
