// The Node.js package programs: the install's own runtime leads PATH only
// when it is there.
#include "server_install/node_programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::server_install {
namespace {

namespace fs = std::filesystem;

TEST(NodePrograms, InstallRuntimeLeadsPathOnlyWhenItHoldsNode) {
  testing::TempDir root;
  testing::EnvGuard env;
  env.set("ORV_PROJECT_PATH", root.path().c_str());
  env.set("PATH", "/usr/local/bin:/usr/bin");

  auto bare = npm_command();
  EXPECT_EQ(bare.argv, std::vector<std::string>{"npm"});
  EXPECT_TRUE(bare.env.empty());

  // A .node folder without node is not the runtime.
  fs::create_directories(root.path() / ".node");
  EXPECT_TRUE(npx_command().env.empty());

  std::ofstream(root.path() / ".node" / "node") << "";
  auto own = npx_command();
  EXPECT_EQ(own.argv, std::vector<std::string>{"npx"});
  ASSERT_EQ(own.env.size(), 1u);
  EXPECT_EQ(own.env[0].name, "PATH");
  EXPECT_EQ(own.env[0].value,
            (fs::canonical(root.path()) / ".node").string() + ":/usr/local/bin:/usr/bin");
}

TEST(NodePrograms, NpxArgsRunThePackageWithoutAPrompt) {
  EXPECT_EQ(npx_args("@acme/weather@1.2.0"),
            (std::vector<std::string>{"--yes", "@acme/weather@1.2.0"}));
}

}  // namespace
}  // namespace orv::server_install
