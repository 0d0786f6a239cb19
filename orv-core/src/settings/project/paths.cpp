// Folder, path and memory-note routines.
#include "project/paths.h"

#include <system_error>

#include "util/relative_path.h"
#include "util/text.h"

namespace orv::project {
namespace fs = std::filesystem;

fs::path cwd_or_dot() {
  std::error_code ec;
  // The overload with an error code does not throw, for instance when the working folder has been
  // removed.
  fs::path cwd = fs::current_path(ec);
  if (ec) return fs::path(".");
  return cwd;
}

std::optional<std::string> resolve_cwd_option(std::optional<std::string> cwd) {
  if (cwd) return cwd;
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  if (ec) return std::nullopt;
  return util::path_text(current);
}

fs::path resolve_self_executable() {
  std::error_code ec;
  // On Linux this link leads to the running program's file, independent of the working folder and
  // of argv[0].
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return fs::path("./orv-core");
  return exe;
}

fs::path default_golden_path(std::optional<fs::path> golden, const fs::path& root) {
  if (golden) return *std::move(golden);
  return root / ".orv" / "retrieval-golden.json";
}

fs::path default_inject_golden_path(std::optional<fs::path> golden, const fs::path& root) {
  if (golden) return *std::move(golden);
  return root / ".orv" / "inject-golden.json";
}

std::optional<fs::path> first_existing_path(
    const std::vector<std::optional<fs::path>>& candidates) {
  for (const auto& c : candidates) {
    if (!c) continue;
    std::error_code ec;
    // Links are followed, so a dangling one is passed over. A failed query skips the candidate
    // instead of ending the search.
    const auto st = fs::status(*c, ec);
    if (!ec && fs::exists(st)) return c;
  }
  return std::nullopt;
}

Result<std::vector<MemoryFile>> collect_memory_files(const fs::path& root) {
  const fs::path notes = root / "memory";
  std::error_code ec;
  if (!fs::is_directory(notes, ec)) return std::vector<MemoryFile>{};
  std::vector<MemoryFile> files;
  // On failure the notes gathered so far are dropped and only the error is returned.
  if (auto st = walk_files(notes, root, files); !st) return std::unexpected(st.error());
  return files;
}

// Recursion hands down the same `root` and `out`, so names stay relative to the project at every
// depth.
Status walk_files(const fs::path& dir, const fs::path& root, std::vector<MemoryFile>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const fs::directory_entry& entry = *it;
    // The entry's own type: a link to a folder is not walked, which also
    // keeps a link cycle from recursing forever.
    const fs::file_status st = entry.symlink_status(ec);
    if (ec) return fail(ec.message());
    if (fs::is_directory(st)) {
      // Exact match: "archives" and "Archive" are walked.
      if (entry.path().filename() == "archive") continue;
      if (auto sub = walk_files(entry.path(), root, out); !sub) return sub;
    } else if (entry.path().extension() == ".md") {
      // The ending is case-sensitive, and a file called just ".md" has no extension, so it is not
      // listed.
      out.push_back({entry.path(), util::relative_slash_path(entry.path(), root)});
    }
  }
  // A failed increment makes the iterator equal to the end, which leaves the loop before its own
  // check runs. Without this test a listing cut short would pass as complete.
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace orv::project
