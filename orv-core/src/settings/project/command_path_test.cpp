/*
 * Runs a table of command texts through resolve_relative_path with one fixed base and compares the
 * resulting text. The paths need not exist, since the function only joins them.
 */
#include "project/command_path.h"

#include <gtest/gtest.h>

namespace orv::project {
namespace {

// Joined paths are not normalised, so "./" survives; a backslash triggers the join but stays
// unchanged.
TEST(ResolveRelativePath, BareNamesAndAbsolutePathsStayAndOthersGoUnderTheBase) {
  struct Case {
    const char* command;
    const char* expected;
  } cases[] = {
      {"npx", "npx"},
      {"npm", "npm"},
      {"node", "node"},
      {"/usr/bin/node", "/usr/bin/node"},
      {"./servers/run.sh", "/install/./servers/run.sh"},
      {"servers/run.sh", "/install/servers/run.sh"},
      {"servers\\run.sh", "/install/servers\\run.sh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_relative_path(c.command, "/install").string(), c.expected) << c.command;
  }
}

}  // namespace
}  // namespace orv::project
