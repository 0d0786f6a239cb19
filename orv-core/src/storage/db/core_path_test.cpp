// The one spelling of the core file's place in a project folder.
#include "db/core_path.h"

#include <gtest/gtest.h>

namespace orv::db {
namespace {

TEST(CoreDbPath, IsTheCoreFileNameInTheGivenFolder) {
  EXPECT_EQ(core_db_path(std::filesystem::path("/p/proj")), std::filesystem::path("/p/proj/orv-core.db"));
  EXPECT_EQ(core_db_path(project::Root{"/p/proj"}), std::filesystem::path("/p/proj/orv-core.db"));
  // A relative folder stays relative: the caller's folder is taken as given.
  EXPECT_EQ(core_db_path(std::filesystem::path("rel")), std::filesystem::path("rel/orv-core.db"));
  EXPECT_EQ(kCoreDbFileName, "orv-core.db");
}

}  // namespace
}  // namespace orv::db
