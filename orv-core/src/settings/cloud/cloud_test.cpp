// Tests of the cloud instance's paths, member id and .env lookup.
#include "cloud/cloud.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::cloud {
namespace {
namespace fs = std::filesystem;
using orv::testing::EnvGuard;
using orv::testing::TempDir;

TEST(CloudEnvFile, FirstLineOfTheKeyGivesItsTrimmedUnquotedValue) {
  struct Case {
    const char* content;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"ORV_USER_ID=\"user-1\"\n", "user-1"},
      {"  ORV_USER_ID =x\nORV_USER_ID= a b \r\n", "a b"},  // a blank before "=" is no match
      {"ORV_USER_ID=\"\"x\"\"\n", "x"},
      {"ORV_USER_ID=\"\"\nORV_USER_ID=late\n", std::nullopt},  // the first line decides
      {"ORV_USER_IDX=1\nOTHER=2\n", std::nullopt},
      {"# ORV_USER_ID=1\n", std::nullopt},
      {"", std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path file = dir.write(".env", c.content);
    EXPECT_EQ(env_file_value(file, "ORV_USER_ID"), c.value) << c.content;
  }
  EXPECT_EQ(env_file_value(dir.path() / "missing.env", "ORV_USER_ID"), std::nullopt);
}

TEST(CloudPaths, DataFolderAndProjectRoot) {
  TempDir dir;
  EnvGuard env;
  env.set("ORV_PROJECT_PATH", nullptr);
  env.set("ORV_DATA_DIR", nullptr);
  EXPECT_EQ(paths().data_dir, "/data");
  EXPECT_EQ(paths().project_root, fs::current_path());
  env.set("ORV_DATA_DIR", "   ");
  EXPECT_EQ(paths().data_dir, "/data");
  env.set("ORV_DATA_DIR", " /srv/x ");  // used as set, blanks included
  EXPECT_EQ(paths().data_dir, " /srv/x ");

  env.set("ORV_PROJECT_PATH", (" " + dir.path().string() + "\t").c_str());
  EXPECT_EQ(paths().project_root, dir.path());
  env.set("ORV_PROJECT_PATH", (dir.path() / "absent").c_str());
  EXPECT_EQ(paths().project_root, fs::current_path());
  const fs::path file = dir.write("plain-file", "x");
  env.set("ORV_PROJECT_PATH", file.c_str());
  EXPECT_EQ(paths().project_root, fs::current_path());
}

TEST(CloudMemberId, VariableFirstThenTheDataFoldersEnvFile) {
  TempDir dir;
  EnvGuard env;
  env.set("ORV_DATA_DIR", dir.path().c_str());
  env.set("ORV_USER_ID", nullptr);
  EXPECT_EQ(member_id(), std::nullopt);
  dir.write(".env", "OTHER=1\nORV_USER_ID=\"user-1\"\n");
  EXPECT_EQ(member_id(), "user-1");
  env.set("ORV_USER_ID", "  ");
  EXPECT_EQ(member_id(), "user-1");
  env.set("ORV_USER_ID", " abc ");  // returned as set
  EXPECT_EQ(member_id(), " abc ");
}

}  // namespace
}  // namespace orv::cloud
