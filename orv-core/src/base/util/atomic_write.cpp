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
#include <utility>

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

std::atomic<int>& forced_rename_error() {
  static std::atomic<int> err{0};
  return err;
}

// The file a write to `path` lands in when a link there is kept: links
// followed (a dangling one to the name it points at), at most 40 of them.
fs::path link_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const fs::path to = fs::read_symlink(path, ec);
    if (ec) return path;
    path = to.is_absolute() ? to : folder_of(path) / to;
  }
  return path;
}

// A fresh temporary file beside `target`, created exclusively and given its
// mode; errors read "writing <shown>" over the step.
struct OpenedTemp {
  fs::path path;
  int fd = -1;
};

Result<OpenedTemp> open_temporary(const fs::path& shown, const fs::path& target, TempMode mode) {
  static std::atomic<std::uint64_t> sequence{0};
  const std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..") {
    return fail(Error("not a file name").context(errctx::writing(shown)));
  }
  remove_dead_temporaries(target);
  OpenedTemp temp;
  // A name can only be taken by a leftover of an earlier process that had
  // the same id; a few further sequence numbers step past it.
  for (int attempt = 0; attempt < 16 && temp.fd < 0; ++attempt) {
    temp.path = folder_of(target) /
                (name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(sequence++));
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                     mode.exact ? mode.bits : 0666);
    if (temp.fd < 0 && errno != EEXIST) break;
  }
  if (temp.fd < 0) {
    return fail(os_error(errno, "write " + path_text(temp.path)).context(errctx::writing(shown)));
  }
  if (mode.carried) (void)::fchmod(temp.fd, mode.bits);
  if (mode.exact && ::fchmod(temp.fd, mode.bits) != 0) {
    const int err = errno;
    ::close(temp.fd);
    ::unlink(temp.path.c_str());
    return fail(os_error(err, "write " + path_text(temp.path)).context(errctx::writing(shown)));
  }
  return temp;
}

// Flushes and closes `fd`, the temporary file `temp`; on failure the step
// and the system's error number.
std::optional<std::pair<int, std::string>> sync_and_close(int fd, const fs::path& temp, bool durable = true) {
  std::optional<std::pair<int, std::string>> failed;
  if (durable && ::fsync(fd) != 0) failed.emplace(errno, "sync " + path_text(temp));
  if (::close(fd) != 0 && !failed) failed.emplace(errno, "close " + path_text(temp));
  return failed;
}

// Writes `bytes` to a fresh temporary file beside `path`, flushed to disk,
// and returns its name.
Result<fs::path> write_temporary(const fs::path& path, std::string_view bytes, TempMode mode) {
  auto temp = open_temporary(path, path, mode);
  if (!temp) return fail(temp.error());
  std::optional<std::pair<int, std::string>> failed;
  if (!write_all(temp->fd, bytes)) {
    failed.emplace(errno ? errno : EIO, "write " + path_text(temp->path));
    ::close(temp->fd);
  } else {
    failed = sync_and_close(temp->fd, temp->path);
  }
  if (failed) {
    ::unlink(temp->path.c_str());
    return fail(os_error(failed->first, failed->second).context(errctx::writing(path)));
  }
  return temp->path;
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

Result<AtomicFile> AtomicFile::open(const fs::path& path, const WriteOptions& options) {
  AtomicFile file;
  file.path_ = path;
  file.target_ = options.keep_link ? link_target(path) : path;
  file.durable_ = options.durable;
  TempMode mode;
  struct stat st {};
  if (options.mode) {
    mode.bits = static_cast<mode_t>(*options.mode);
    mode.exact = true;
  } else if (::stat(file.target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode.bits = st.st_mode & 07777;
    mode.carried = true;
  }
  auto temp = open_temporary(path, file.target_, mode);
  if (!temp) return fail(temp.error());
  file.temp_ = std::move(temp->path);
  file.fd_ = temp->fd;
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::exchange(other.fd_, -1)),
      durable_(other.durable_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
    fd_ = std::exchange(other.fd_, -1);
    durable_ = other.durable_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Status AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail(Error("already committed").context(errctx::writing(path_)));
  if (!write_all(fd_, bytes)) {
    return fail(os_error(errno ? errno : EIO, "write " + path_text(temp_)).context(errctx::writing(path_)));
  }
  return {};
}

Status AtomicFile::commit() {
  if (fd_ < 0) return fail(Error("already committed").context(errctx::writing(path_)));
  const auto failed = sync_and_close(std::exchange(fd_, -1), temp_, durable_);
  if (failed) {
    const Error err = os_error(failed->first, failed->second).context(errctx::writing(path_));
    discard();
    return fail(err);
  }
  const int forced = forced_rename_error().load();
  if (forced != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    const Error err = os_error(forced != 0 ? forced : errno,
                               "rename " + path_text(temp_) + " to " + path_text(target_))
                          .context(errctx::writing(path_));
    discard();
    return fail(err);
  }
  temp_.clear();  // in place now: nothing to remove
  if (durable_) sync_folder(folder_of(target_));
  return {};
}

Status write_file_atomically(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  auto file = AtomicFile::open(path, options);
  if (!file) return fail(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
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

void fail_renames_for_testing(int err) { forced_rename_error().store(err); }

}  // namespace orv::util
