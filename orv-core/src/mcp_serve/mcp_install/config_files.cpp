// Client configuration files written whole, with a chosen mode, and their backups.
#include "mcp_install/config_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "project/state_folder.h"
#include "user_time/user_time.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::mcp_install {
namespace {

namespace fs = std::filesystem;

// Permission bits of a regular file, with the file type masked off: 0100600 & 07777 gives 0600. A
// missing file or a folder gives nothing, and the caller picks the default.
std::optional<unsigned> mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Status write_config_file(const fs::path& path, std::string_view bytes, std::optional<unsigned> mode) {
  if (auto written = util::write_file_atomically(path, bytes, {.mode = mode}); !written) {
    // The callers name the file themselves; the system's reason is the news.
    const Error& e = written.error();
    // With causes present the last one becomes the message, otherwise the error's own message
    // does; the code is kept either way.
    return fail(Error(e.causes().empty() ? e.message() : e.causes().back(), e.code()));
  }
  return {};
}

Result<std::optional<fs::path>> backup_config(const fs::path& config, const fs::path& working) {
  // A missing configuration is a success with no path, and returns before the state folder is
  // created.
  if (!path_exists(config)) return std::nullopt;
  const fs::path orv = working / ".orv";
  if (auto err = project::create_state_folder(working); err)
    return fail(Error(err.message()).context("create " + util::path_text(orv)));
  const fs::path folder = orv / "backups";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error(ec.message()).context("create " + util::path_text(folder)));

  std::string name = "config.json";
  // A path ending in a separator has no file name, and a name that is not valid UTF-8 is not used
  // either; both fall back to "config.json".
  if (config.has_filename()) {
    const std::string native = config.filename().native();
    if (util::is_valid_utf8(native)) name = native;
  }
  const fs::path backup = folder / fmt::format("{}.{}.bak", name, user_time::format_now("%Y%m%d-%H%M%S"));
  auto bytes = util::read_file(config);
  if (!bytes) return fail(bytes.error().context("back up " + util::path_text(config)));
  // The mode is passed explicitly because a new file would otherwise get 0666 less the umask,
  // which could expose a token the source keeps private.
  if (auto written = write_config_file(backup, *bytes, mode_of(config).value_or(0600)); !written)
    return fail(written.error().context("back up " + util::path_text(config)));

  // The stamps sort as text, so the names sort oldest first.
  std::vector<fs::path> kept;
  const std::string prefix = name + ".";
  // If the folder cannot be opened, the iterator starts at its end and nothing is pruned; the new
  // backup still counts as a success.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().native();
    // 19 is the 15-character stamp plus the 4 of ".bak". The exact length keeps backups of
    // "mcp.json.old" out of the count for "mcp.json", whose prefix they share.
    if (file.size() == prefix.size() + 19 && file.starts_with(prefix) && file.ends_with(".bak"))
      kept.push_back(entry.path());
  }
  std::sort(kept.begin(), kept.end());
  // With 7 backups, i runs over 0 and 1, so the two oldest go. Failed removals are ignored.
  if (kept.size() > kBackupsKept)
    for (std::size_t i = 0; i + kBackupsKept < kept.size(); ++i) fs::remove(kept[i], ec);
  return std::optional(backup);
}

}  // namespace orv::mcp_install
