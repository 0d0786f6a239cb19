// See path_under.h.
#include "util/path_under.h"

#include <optional>
#include <system_error>

namespace orv::util {
namespace {

namespace fs = std::filesystem;

// Gives nullopt only when the file system reports an error during resolution; the lexical form
// cannot fail.
std::optional<fs::path> in_form(const fs::path& path, PathForm form) {
  if (form == PathForm::Lexical) return path.lexically_normal();
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved.lexically_normal();
}

}  // namespace

bool path_under(const fs::path& path, const fs::path& folder, PathForm form, FolderItself itself) {
  const auto p = in_form(path, form);
  const auto f = in_form(folder, form);
  // An empty folder has no components, so the loop below would find no mismatch and every path
  // would lie in it.
  if (!p || !f || p->empty() || f->empty()) return false;
  // The normal form keeps a trailing separator as one empty last component.
  auto strip = [](const fs::path& x) { return x.has_filename() ? x : x.parent_path(); };
  // The root has no filename either, but its parent_path is itself, so "/" stays "/".
  const fs::path whole = strip(*p);
  const fs::path base = strip(*f);
  auto at = whole.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++at) {
    // For "/a/bc" in "/a/b" the root and "a" match, then "bc" differs from "b".
    if (at == whole.end() || *at != *b) return false;
  }
  return at != whole.end() || itself == FolderItself::Included;
}

}  // namespace orv::util
