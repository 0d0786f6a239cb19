// The Mac-only server names.
#include "connectors/mac_only.h"

#include <algorithm>
#include <array>

namespace orv::connectors {

namespace {

constexpr std::array<std::string_view, 6> kMacOnlyServers = {
    "imessage",        "orv-browser",     "mcp-monitor",
    "orv-mac-control", "chrome-devtools", "browser-tools-stdio",
};

}  // namespace

bool is_mac_only_server(std::string_view name) {
  return std::find(kMacOnlyServers.begin(), kMacOnlyServers.end(), name) != kMacOnlyServers.end();
}

}  // namespace orv::connectors
