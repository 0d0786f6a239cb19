// The install's own Node.js first on a child's PATH.
#include "mcp_client/find_node.h"

#include <string_view>
#include <vector>

#include "util/env.h"

namespace orv::mcp_client {

namespace fs = std::filesystem;

namespace {

// The components of a path as the comparison sees them: the root, then the
// names between separators, with empty names and "." left out.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    if (!name.empty() && name != ".") out.push_back(name);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> find_node(const fs::path& root) {
  const fs::path folder = root / ".node";
  std::error_code ec;
  if (!fs::exists(folder / "node", ec)) return std::nullopt;

  const std::string first = folder.string();
  std::vector<std::string> entries{first};
  if (auto path = env::get("PATH")) {
    const auto own = components(first);
    std::string_view rest = *path;
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      if (components(entry) != own) entries.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }

  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find(':') != std::string::npos) return std::nullopt;
    if (i) joined += ':';
    joined += entries[i];
  }
  return joined;
}

}  // namespace orv::mcp_client
