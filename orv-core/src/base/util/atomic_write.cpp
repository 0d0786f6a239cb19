// Temporary file, fsync, rename (or link, for create-only).
#include "util/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "util/errctx.h"
#include "util/text.h"

namespace orv::util {
namespace {

namespace fs = std::filesystem;

Error os_error(int err, std::string step) { return Error(std::strerror(err)).context(std::move(step)); }

// Writes everything, retrying short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes a rename or link inside `dir` durable; failure only costs durability
// on a crash, so it is not reported.
void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

std::atomic<int>& forced_link_error() {
  static std::atomic<int> err{0};
  return err;
}

// The process id in a temporary name of ours for `name`
// ("<name>.tmp.<pid>.<seq>", both numbers plain digits); none for any other
// entry.
std::optional<pid_t> temporary_owner(std::string_view entry, std::string_view name) {
  const std::string prefix = std::string(name) + ".tmp.";
  if (!entry.starts_with(prefix)) return std::nullopt;
  entry.remove_prefix(prefix.size());
  const auto dot = entry.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 9 || dot + 1 == entry.size()) return std::nullopt;
  const auto digits = [](std::string_view t) {
    return t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(entry.substr(0, dot)) || !digits(entry.substr(dot + 1))) return std::nullopt;
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(entry.substr(0, dot))));
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

// Whether the process `pid` still runs: listed in /proc and not a zombie
// (whose writes are over). Unreadable details count as alive.
bool process_alive(pid_t pid) {
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT && errno != ESRCH;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return true;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  // The state follows the name, which ends at the last ")".
  const auto close_paren = text.rfind(')');
  if (close_paren == std::string_view::npos || close_paren + 2 >= text.size()) return true;
  const char state = text[close_paren + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

// A writer killed between its write and its rename leaves its temporary
// file behind, and nothing else would ever remove it. Before writing, the
// temporaries of `path` that dead processes of this user left are removed;
// a live writer's (this process's included) is never touched.
void remove_dead_temporaries(const fs::path& path) {
  const std::string name = path.filename().native();
  const fs::path dir = folder_of(path);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    const auto pid = temporary_owner(e->d_name, name);
    if (!pid || *pid == self) continue;
    const fs::path temp = dir / e->d_name;
    struct stat st {};
    if (::lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (!process_alive(*pid)) ::unlink(temp.c_str());
  }
  ::closedir(d);
}

// How the temporary file gets its mode: the target's, carried over (best
// effort: the bytes matter more), or one asked for, which must hold.
struct TempMode {
  mode_t bits = 0666;
  bool carried = false;
  bool exact = false;
};

// Writes `bytes` to a fresh temporary file beside `path`, flushed to disk,
// and returns its name.
Result<fs::path> write_temporary(const fs::path& path, std::string_view bytes, TempMode mode) {
  static std::atomic<std::uint64_t> sequence{0};
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") {
    return fail(Error("not a file name").context(errctx::writing(path)));
  }
  remove_dead_temporaries(path);
  fs::path temp;
  int fd = -1;
  // A name can only be taken by a leftover of an earlier process that had
  // the same id; a few further sequence numbers step past it.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder_of(path) /
           (name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(sequence++));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                mode.exact ? mode.bits : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    return fail(os_error(errno, "write " + path_text(temp)).context(errctx::writing(path)));
  }
  int err = 0;
  std::string step = "write " + path_text(temp);
  if (mode.carried) (void)::fchmod(fd, mode.bits);
  if (mode.exact && ::fchmod(fd, mode.bits) != 0) {
    err = errno;
  } else if (!write_all(fd, bytes)) {
    err = errno ? errno : EIO;
  } else if (::fsync(fd) != 0) {
    err = errno;
    step = "sync " + path_text(temp);
  }
  if (::close(fd) != 0 && err == 0) {
    err = errno;
    step = "close " + path_text(temp);
  }
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(os_error(err, step).context(errctx::writing(path)));
  }
  return temp;
}

// The fallback of a file system without hard links: O_EXCL never replaces
// an entry that exists (a rename would replace one that another creator has
// just put in place), at the price of the file being visible while it fills.
Result<bool> create_in_place(const fs::path& path, std::string_view bytes,
                             const CreateOptions& options) {
  const mode_t bits = options.mode ? static_cast<mode_t>(*options.mode) : 0666;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return fail(os_error(errno, "write " + path_text(path)).context(errctx::writing(path)));
  }
  int err = 0;
  std::string step = "write " + path_text(path);
  if (options.mode && ::fchmod(fd, bits) != 0) {
    err = errno;
  } else if (!write_all(fd, bytes)) {
    err = errno ? errno : EIO;
  } else if (::fsync(fd) != 0) {
    err = errno;
    step = "sync " + path_text(path);
  }
  if (::close(fd) != 0 && err == 0) {
    err = errno;
    step = "close " + path_text(path);
  }
  if (err != 0) {
    ::unlink(path.c_str());  // our own file: nobody else could have made it
    return fail(os_error(err, step).context(errctx::writing(path)));
  }
  sync_folder(folder_of(path));
  return true;
}

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  TempMode mode;
  struct stat st {};
  if (options.mode) {
    mode.bits = static_cast<mode_t>(*options.mode);
    mode.exact = true;
  } else if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode.bits = st.st_mode & 07777;
    mode.carried = true;
  }
  auto temp = write_temporary(path, bytes, mode);
  if (!temp) return fail(temp.error());
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp->c_str());
    return fail(os_error(err, "rename " + path_text(*temp) + " to " + path_text(path))
                    .context(errctx::writing(path)));
  }
  sync_folder(folder_of(path));
  return {};
}

Result<bool> create_file_atomically(const fs::path& path, std::string_view bytes,
                                    const CreateOptions& options) {
  TempMode mode;
  if (options.mode) {
    mode.bits = static_cast<mode_t>(*options.mode);
    mode.exact = true;
  }
  auto temp = write_temporary(path, bytes, mode);
  if (!temp) return fail(temp.error());
  const int forced = forced_link_error().load();
  const int rc = forced != 0 ? -1 : ::link(temp->c_str(), path.c_str());
  const int err = rc == 0 ? 0 : (forced != 0 ? forced : errno);
  ::unlink(temp->c_str());
  if (rc == 0) {
    sync_folder(folder_of(path));
    return true;
  }
  if (err == EEXIST) return false;
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS)
    return create_in_place(path, bytes, options);
  return fail(os_error(err, "link " + path_text(*temp) + " to " + path_text(path))
                  .context(errctx::writing(path)));
}

void fail_hard_links_for_testing(int err) { forced_link_error().store(err); }

}  // namespace orv::util
