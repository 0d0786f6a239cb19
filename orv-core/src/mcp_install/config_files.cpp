// Temporary-file-and-rename writes with a chosen mode, and the backups.
#include "mcp_install/config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "project/state_folder.h"
#include "user_time/user_time.h"
#include "util/file.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::mcp_install {
namespace {

namespace fs = std::filesystem;

// The error number is passed in, so a caller can save errno before a cleanup call overwrites it.
std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// None covers a missing path, a failed stat and anything but a regular file. stat follows symbolic
// links, so a link reports its target's mode. The mask keeps the set-id and sticky bits along with
// the permissions.
std::optional<unsigned> mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

// Because stat follows links, a link without a target counts as absent, as does a path that cannot
// be examined.
bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// write may accept fewer bytes than asked: if it takes 4 of 10, the view shrinks to the remaining
// 6 and the loop goes on. An interrupted call is simply repeated.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// Readers see the old file or the complete new one, since the bytes go to a temporary file beside
// the target that is then renamed over it. The given mode wins, then the existing file's mode, and
// for a new file without either the umask decides.
Status write_config_file(const fs::path& path, std::string_view bytes, std::optional<unsigned> mode) {
  static std::atomic<unsigned> sequence{0};
  const std::optional<unsigned> final_mode = mode ? mode : mode_of(path);
  fs::path temp = path;
  // The process id separates processes and the counter separates calls within one. O_EXCL below
  // makes the open fail if the name exists after all.
  temp += fmt::format(".tmp-{}-{}", ::getpid(), sequence.fetch_add(1));
  // With a mode to set, the file starts owner-only and gets that mode
  // before any byte is written; without one, the umask decides as usual.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, final_mode ? 0600 : 0666);
  if (fd < 0) return fail(errno_text(errno));
  // The reason is built from errno before this runs, so close and unlink cannot change the
  // reported error.
  const auto abandon = [&](std::string reason) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(reason));
  };
  // Unlike the mode passed to open, fchmod is not reduced by the umask.
  if (final_mode && ::fchmod(fd, *final_mode) != 0) return abandon(errno_text(errno));
  if (auto written = write_all(fd, bytes); !written) return abandon(written.error().message());
  // The contents are flushed before the rename, so that a crash does not leave the target's name
  // on a file whose data never reached the disk.
  if (::fsync(fd) != 0) return abandon(errno_text(errno));
  // A failed close does not go through abandon, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  }
  return {};
}

// None means there was nothing to back up and is not an error.
Result<std::optional<fs::path>> backup_config(const fs::path& config, const fs::path& working) {
  if (!path_exists(config)) return std::nullopt;
  const fs::path orv = working / ".orv";
  if (auto err = project::create_state_folder(working); err)
    return fail(Error(err.message()).context("create " + util::path_text(orv)));
  const fs::path folder = orv / "backups";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error(ec.message()).context("create " + util::path_text(folder)));

  std::string name = "config.json";
  if (config.has_filename()) {
    const std::string native = config.filename().native();
    // A name that is not valid UTF-8 is replaced by "config.json", since the name is formatted
    // into text below.
    if (util::is_valid_utf8(native)) name = native;
  }
  const fs::path backup = folder / fmt::format("{}.{}.bak", name, user_time::format_now("%Y%m%d-%H%M%S"));
  auto bytes = util::read_file(config);
  if (!bytes) return fail(bytes.error().context("back up " + util::path_text(config)));
  // The backup takes the original's permissions, so a private configuration stays private; if the
  // mode cannot be read it is owner-only.
  if (auto written = write_config_file(backup, *bytes, mode_of(config).value_or(0600)); !written)
    return fail(written.error().context("back up " + util::path_text(config)));

  // The stamps sort as text, so the names sort oldest first.
  std::vector<fs::path> kept;
  const std::string prefix = name + ".";
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().native();
    // The 19 is 15 characters of stamp (8 digits, a dash, 6 digits) and 4 of ".bak". The exact
    // length keeps out backups of a longer name with the same beginning, such as
    // "config.json.old".
    if (file.size() == prefix.size() + 19 && file.starts_with(prefix) && file.ends_with(".bak"))
      kept.push_back(entry.path());
  }
  std::sort(kept.begin(), kept.end());
  // The oldest files go first: with 7 files and a limit of 5, indexes 0 and 1 are removed. A
  // failed removal is ignored, as the new backup already exists.
  if (kept.size() > kBackupsKept)
    for (std::size_t i = 0; i + kBackupsKept < kept.size(); ++i) fs::remove(kept[i], ec);
  return std::optional(backup);
}

}  // namespace orv::mcp_install
