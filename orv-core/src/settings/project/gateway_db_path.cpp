// The gateway database's place in a project folder.
#include "project/gateway_db_path.h"

#include <array>
#include <string_view>
#include <vector>

#include "util/text.h"

namespace orv::project {

Result<std::filesystem::path> gateway_db_path(const std::filesystem::path& project_root) {
  const std::filesystem::path path = project_root / "MCP-servers" / "orv-console" / "gateway.db";
  // Only the gateway's own file may be opened: whatever the root holds, the
  // built path must end in exactly these three components.
  std::vector<std::filesystem::path> parts(path.begin(), path.end());
  constexpr std::array<std::string_view, 3> kTail = {"MCP-servers", "orv-console", "gateway.db"};
  bool ok = parts.size() >= kTail.size();
  for (std::size_t i = 0; ok && i < kTail.size(); ++i) {
    ok = parts[parts.size() - kTail.size() + i].native() == kTail[i];
  }
  if (!ok) {
    return fail("[continuity 1.5] gateway path failed canonical check: " + util::path_text(path) +
                " (must end with MCP-servers/orv-console/gateway.db)");
  }
  return path;
}

}  // namespace orv::project
