// Relative path keys joined by "/".
#include "util/relative_path.h"

#include <algorithm>
#include <vector>

#include "util/text.h"

namespace orv::util {
namespace fs = std::filesystem;

// With base "/p/root", "/p/rootx/a.md" differs at the third component, so start stays 0 and the
// whole path is returned.
std::string relative_slash_path(const fs::path& path, const fs::path& base) {
  // Component-wise prefix test, ignoring the empty element a trailing "/" adds.
  auto significant = [](const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& c : p) {
      if (!c.empty()) parts.push_back(c);
    }
    return parts;
  };
  const std::vector<fs::path> whole = significant(path);
  const std::vector<fs::path> prefix = significant(base);
  std::size_t start = 0;
  // The size test must come first: std::equal reads as many components from the path as the base
  // has.
  if (prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin())) {
    start = prefix.size();
  }
  std::string out;
  for (std::size_t i = start; i < whole.size(); ++i) {
    const std::string part = path_text(whole[i]);
    // The root component already is a separator; setting it here keeps "/p" from becoming "//p".
    if (part == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

}  // namespace orv::util
