#include "mcp_client/find_node.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::mcp_client {
namespace {

TEST(FindNode, NothingWithoutTheBundledNode) {
  testing::TempDir dir;
  testing::ScopedEnv path("PATH", "/usr/bin:/bin");
  EXPECT_EQ(find_node(dir.path()), std::nullopt);
  dir.write(".node/npx", "");  // another program in the folder is not enough
  EXPECT_EQ(find_node(dir.path()), std::nullopt);
}

TEST(FindNode, BundledFolderFirstAndNotRepeated) {
  testing::TempDir dir;
  dir.write(".node/node", "");
  const std::string node = (dir.path() / ".node").string();
  struct Case {
    const char* path;  // nullptr: PATH unset
    std::string want;
  } cases[] = {
      {nullptr, node},
      {"/usr/bin:/bin", node + ":/usr/bin:/bin"},
      {"/usr/bin", node + ":/usr/bin"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv path("PATH", c.path);
    EXPECT_EQ(find_node(dir.path()), c.want) << (c.path ? c.path : "(unset)");
  }
  // The same folder spelt with a trailing separator, or with a "." or a
  // doubled separator inside, is the same folder.
  for (const std::string& same : {node, node + "/", dir.path().string() + "//.node",
                                  dir.path().string() + "/./.node/"}) {
    const std::string value = "/usr/bin:" + same + ":/bin";
    testing::ScopedEnv path("PATH", value.c_str());
    EXPECT_EQ(find_node(dir.path()), node + ":/usr/bin:/bin") << same;
  }
}

TEST(FindNode, AnEntryThatCannotBeJoinedGivesNothing) {
  // A folder name holding the separator cannot stand in a joined PATH.
  testing::TempDir dir;
  dir.write("a:b/.node/node", "");
  testing::ScopedEnv path("PATH", "/usr/bin");
  EXPECT_EQ(find_node(dir.path() / "a:b"), std::nullopt);
}

}  // namespace
}  // namespace orv::mcp_client
