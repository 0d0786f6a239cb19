// Command-text resolution: bare names, absolute and relative paths.
#include "cli/command_path.h"

#include <gtest/gtest.h>

namespace orv::cli {
namespace {

// Pins both resolvers with literal texts: the npx redirect must ignore near misses such as a
// trailing space or capitals, and path resolution must join just relative paths to the base.
TEST(ResolveNpx, OnlyTheExactNameIsRedirected) {
  EXPECT_EQ(resolve_npx("npx"), "./.node/npx");
  for (const char* other : {"npx ", "NPX", "npm", "/usr/bin/npx", ""}) {
    EXPECT_EQ(resolve_npx(other), other);
  }
}

TEST(ResolveCommandPath, Table) {
  const std::filesystem::path base = "/srv/project";
  struct Case {
    const char* command;
    const char* path;
  };
  // Joining doesn't normalize, so "./" survives inside the result, and a backslash alone makes
  // "tools\run" a path, not a bare name.
  const Case cases[] = {
      {"npx", "npx"},
      {"npm", "npm"},
      {"python3", "python3"},
      {"/usr/bin/node", "/usr/bin/node"},
      {"./.node/npx", "/srv/project/./.node/npx"},
      {"bin/tool", "/srv/project/bin/tool"},
      {"tools\\run", "/srv/project/tools\\run"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_command_path(c.command, base), c.path) << c.command;
}

}  // namespace
}  // namespace orv::cli
