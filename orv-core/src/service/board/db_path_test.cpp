// Where the board database is looked for.
#include "board/db_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.h"

namespace orv::board {
namespace {

TEST(BoardDbPath, BoardVariableThenProjectThenCurrentFolder) {
  testing::EnvGuard env;
  env.set("ORV_BOARD_DB", "/data/b.db");
  env.set("ORV_PROJECT_PATH", "/srv/p");
  EXPECT_EQ(db_path(), std::filesystem::path("/data/b.db"));
  // The project variable is still set here, so the result shows that an empty board variable is
  // passed over and not returned as an empty path.
  env.set("ORV_BOARD_DB", "");
  EXPECT_EQ(db_path(), std::filesystem::path("/srv/p/board.db"));
  env.set("ORV_BOARD_DB", nullptr);
  EXPECT_EQ(db_path(), std::filesystem::path("/srv/p/board.db"));
  // With neither variable giving a path, only the current folder is left.
  env.set("ORV_PROJECT_PATH", nullptr);
  EXPECT_EQ(db_path(), std::filesystem::current_path() / "board.db");
}

}  // namespace
}  // namespace orv::board
