// Which Node.js the service pieces run: the bundled copy whatever its
// version, else a system Node of 22.13 or later.
#include "service_control/node_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::node_runtime {
namespace {

namespace fs = std::filesystem;

void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

TEST(NodeVersion, AcceptsFrom22Point13) {
  struct Case {
    const char* answer;
    bool accepted;
  };
  for (const Case c : {Case{"v22.13.0\n", true}, Case{"v22.12.0", false}, Case{"  vv23.0.1 ", true},
                       Case{"v22", false}, Case{"v22.x", false}, Case{"v20.20.2", false}, Case{"v24.1.0", true},
                       Case{"garbage", false}, Case{"", false}})
    EXPECT_EQ(version_accepted(c.answer), c.accepted) << c.answer;
}

TEST(FindNode, TakesTheBundledCopyElseANewEnoughOneOnPath) {
  testing::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  testing::ScopedEnv path("PATH", bin.c_str());
  write_script(bin / "node", "echo v22.12.0\n");
  EXPECT_EQ(find_node(dir.path()), std::nullopt);

  write_script(bin / "node", "echo v22.13.1\n");
  EXPECT_EQ(find_node(dir.path()), bin / "node");

  // The bundled copy is taken without asking its version.
  write_script(dir.path() / ".node" / "node", "exit 3\n");
  EXPECT_EQ(find_node(dir.path()), dir.path() / ".node" / "node");
}

}  // namespace
}  // namespace orv::node_runtime
