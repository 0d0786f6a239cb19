// Walking a server list to its Mac-only servers.
#include "connectors/mac_only.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::connectors {
namespace {

// Every name the walk stops at, in order.
std::vector<std::string> walk(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  auto it = names.begin();
  while (auto name = next_mac_only_server(it, names.end())) found.push_back(*name);
  EXPECT_EQ(it, names.end());
  return found;
}

TEST(MacOnlyServers, WalkStopsAtExactNamesOnly) {
  const std::vector<std::string> all = {"imessage",        "orv-browser",
                                        "mcp-monitor",     "orv-mac-control",
                                        "chrome-devtools", "browser-tools-stdio"};
  EXPECT_EQ(walk(all), all);

  EXPECT_EQ(
      walk({"filesystem", "iMessage", "imessage", " mcp-monitor", "mcp-monitor2", "chrome-devtools",
            "github", "orv-browser", "Orv-Mac-Control", "browser-tools", "imessage"}),
      (std::vector<std::string>{"imessage", "chrome-devtools", "orv-browser", "imessage"}));
  EXPECT_TRUE(walk({}).empty());
  EXPECT_TRUE(walk({"filesystem", "IMESSAGE", ""}).empty());
}

TEST(MacOnlyServers, EachCallWalksOnFromWhereTheLastStopped) {
  const std::vector<std::string_view> names = {"a", "mcp-monitor", "b", "orv-browser", "c"};
  auto it = names.begin();
  EXPECT_EQ(next_mac_only_server(it, names.end()), "mcp-monitor");
  EXPECT_EQ(*it, "b");
  EXPECT_EQ(next_mac_only_server(it, names.end()), "orv-browser");
  EXPECT_EQ(*it, "c");
  EXPECT_EQ(next_mac_only_server(it, names.end()), std::nullopt);
  EXPECT_EQ(it, names.end());
  EXPECT_EQ(next_mac_only_server(it, names.end()), std::nullopt);
}

}  // namespace
}  // namespace orv::connectors
