// The workspace memory page's name check.
#include "daemon/workspace_names.h"

#include <fmt/format.h>

#include <system_error>

#include "util/text.h"

namespace orv::daemon {

Result<bool> rename_workspace_memory_md(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  bool lower = false;
  bool upper = false;
  // Compares listed names instead of asking whether each path exists: on a file system that
  // ignores case, `MEMORY.md` would seem to exist when only `memory.md` does.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().native();
    lower = lower || name == "memory.md";
    upper = upper || name == "MEMORY.md";
  }
  // Covers a folder that cannot be opened and a listing that broke off midway.
  if (ec)
    return fail(Error(ec.message()).context(fmt::format("read dir {}", util::path_text(folder))));
  // With both pages present nothing is touched, as a rename would replace `MEMORY.md`.
  if (!lower || upper) return false;
  std::filesystem::rename(folder / "memory.md", folder / "MEMORY.md", ec);
  if (ec) return fail(Error(ec.message()).context("rename memory.md → MEMORY.md"));
  return true;
}

}  // namespace orv::daemon
