// The text forms of the install methods, as the search report shows them.
#include "server_discovery/registry_entry.h"

#include <gtest/gtest.h>

namespace orv::server_discovery {
namespace {

// Compares the text of each install method with a literal, with Git appearing twice because its
// branch part is optional. The rows convert implicitly from the variant structs, so the table also
// exercises the converting constructor.
TEST(InstallMethodText, EachVariant) {
  const std::vector<std::pair<InstallMethod, std::string>> rows = {
      {InstallMethod::Git{"https://github.com/a/b", std::nullopt}, "Git: https://github.com/a/b"},
      {InstallMethod::Git{"https://github.com/a/b", "dev"},
       "Git: https://github.com/a/b (branch: dev)"},
      {InstallMethod::Npm{"@acme/weather"}, "NPM: @acme/weather"},
      {InstallMethod::Binary{"pypi:weather-mcp", "weather-mcp"},
       "Binary: pypi:weather-mcp (weather-mcp)"},
      {InstallMethod::Remote{"https://w.test/mcp", "streamable-http"},
       "Remote: https://w.test/mcp (streamable-http)"},
      {InstallMethod::Manual{"Install via NuGet: dotnet add package X"},
       "Manual: Install via NuGet: dotnet add package X"},
  };
  // Exact comparison: spacing, brackets and letter case are all part of the expected text.
  for (const auto& [method, text] : rows) EXPECT_EQ(method.text(), text);
}

}  // namespace
}  // namespace orv::server_discovery
