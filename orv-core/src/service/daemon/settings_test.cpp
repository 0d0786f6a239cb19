// Settings read from the environment first and the metadata table of a
// real file second, and the reports written back into it.
#include "daemon/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sqlite/sqlite.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempDir;

constexpr std::string_view kEnv = "ORV_CAPTURE_IDE_ENABLED";
constexpr std::string_view kKey = "capture.ide.enabled";

// The file holds nothing but the metadata table, which must exist before set_metadata can keep a
// row. The primary key allows one row per key.
fs::path metadata_file(const TempDir& dir) {
  const auto path = dir.path() / "orv-core.db";
  auto c = sqlite::Connection::open(path.string(), sqlite::kReadWrite | sqlite::kCreate);
  EXPECT_TRUE(
      c->execute_batch("CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
  return path;
}

TEST(DaemonSettings, FlagFromVariableThenRow) {
  TempDir dir;
  const auto db = metadata_file(dir);
  orv::testing::EnvGuard env;
  struct Case {
    const char* variable;
    std::optional<std::string_view> row;
    bool default_value;
    bool flag;
  };
  const Case cases[] = {
      {" ", "true", false, true},  // a blank variable counts as unset
      {"", "TRUE", false, true},           {"yes ", std::nullopt, false, true},
      {"Yes", "true", false, false},  // the variable wins, and "Yes" is not on
      {"On", std::nullopt, true, false},   {"True", std::nullopt, true, false},
      {"YES", std::nullopt, false, true},  {"0", "1", true, false},
      {nullptr, " on ", false, true},      {nullptr, "off", true, false},
      {nullptr, std::nullopt, true, true}, {nullptr, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    env.set(std::string(kEnv), c.variable);
    // All cases share one file, so each must write or delete its row first, or it would read what
    // the case before it left behind.
    if (c.row)
      set_metadata(db, kKey, *c.row);
    else {
      auto conn = sqlite::Connection::open(db.string(), sqlite::kReadWrite);
      ASSERT_TRUE(conn->execute("DELETE FROM metadata WHERE key = ?1", kKey));
    }
    // For {"0", "1", true} the variable hides the row, "0" is not in the list of on words, and the
    // default does not apply because a value was found, so the flag is false.
    EXPECT_EQ(setting_flag(db, kEnv, kKey, c.default_value), c.flag)
        << (c.variable ? c.variable : "unset") << " / " << c.row.value_or("no row");
  }
}

TEST(DaemonSettings, ValueIsTheRawTextOrNothing) {
  TempDir dir;
  const auto db = metadata_file(dir);
  orv::testing::EnvGuard env;
  env.set("ORV_CAPTURE_IDE_SOURCES", nullptr);
  EXPECT_EQ(setting_value(db, "ORV_CAPTURE_IDE_SOURCES", "capture.ide.sources"), std::nullopt);
  set_metadata(db, "capture.ide.sources", "cursor,zed");
  // A second write to the same key has to replace the first value. The spaces show that the row
  // comes back untrimmed, as the variable does below.
  set_metadata(db, "capture.ide.sources", " cursor ");
  EXPECT_EQ(setting_value(db, "ORV_CAPTURE_IDE_SOURCES", "capture.ide.sources"), " cursor ");
  env.set("ORV_CAPTURE_IDE_SOURCES", " vscode ");
  EXPECT_EQ(setting_value(db, "ORV_CAPTURE_IDE_SOURCES", "capture.ide.sources"), " vscode ");

  auto c = sqlite::Connection::open(db.string(), sqlite::kReadWrite);
  // The table is rebuilt with untyped columns because a TEXT column would turn 60 into the text
  // '60' on insert, and the integer case would not be tested.
  ASSERT_TRUE(c->execute_batch(
      "CREATE TABLE loose (key, value); DROP TABLE metadata; ALTER TABLE loose RENAME TO metadata;"
      "INSERT INTO metadata VALUES ('capture.ide.interval_secs', 60);"));
  EXPECT_EQ(setting_value(db, "ORV_CAPTURE_IDE_INTERVAL_SECS", "capture.ide.interval_secs"),
            std::nullopt);  // an integer, not text
}

TEST(DaemonSettings, FailuresAreSilent) {
  TempDir dir;
  orv::testing::EnvGuard env;
  env.set(std::string(kEnv), nullptr);
  // Nothing has created this file yet. The write below brings it into being but finds no table for
  // its row, so the later read meets a database without metadata.
  const auto fresh = dir.path() / "fresh.db";
  set_metadata(fresh, "capture.ide.last_run", "now");  // no table: dropped
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(setting_value(fresh, kEnv, kKey), std::nullopt);
  // The parent directories do not exist, so no database can be opened there. A default of true
  // tells the fallback apart from a flag that was read as off.
  EXPECT_TRUE(setting_flag(dir.path() / "no" / "such" / "dir.db", kEnv, kKey, true));
}

}  // namespace
}  // namespace orv::daemon
