/*
 * Runs a table of commands through resolve_relative_path with "/install" as the base and compares
 * each result with the expected path.
 */
#include "project/command_path.h"

#include <gtest/gtest.h>

namespace orv::project {
namespace {

TEST(ResolveRelativePath, BareNamesAbsolutePathsAndJoins) {
  struct Case {
    const char* command;
    const char* want;
  } cases[] = {
      {"npx", "npx"},
      {"npm", "npm"},
      {"node", "node"},
      {"/usr/bin/node", "/usr/bin/node"},
      {"./servers/run.sh", "/install/./servers/run.sh"},
      {"MCP-servers/x/index.js", "/install/MCP-servers/x/index.js"},
      {"tools\\run.cmd", "/install/tools\\run.cmd"},
  };
  for (const auto& c : cases) {
    // Path equality does no normalising, so the "./" in "/install/./servers/run.sh" has to survive
    // the join.
    EXPECT_EQ(resolve_relative_path(c.command, "/install"), std::filesystem::path(c.want)) << c.command;
  }
}

}  // namespace
}  // namespace orv::project
