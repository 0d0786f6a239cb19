// Daily log paths, the cap, the comparison view and the locked rewrite.
#include "memory_flush/daily_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "config/memory_config.h"
#include "util/advisory_lock.h"
#include "util/atomic_write.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory_flush {
namespace {
namespace fs = std::filesystem;

constexpr std::uint64_t kDefaultMaxDailyBytes = 2'000'000;
// Other writers hold the lock for one read and rewrite of one file.
constexpr std::chrono::milliseconds kLockWait{10'000};

// The log's bytes; a missing file is empty, any other failure an error, so
// that an unreadable log is never replaced by the new lines alone.
Result<std::string> read_log(const fs::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Only a file that does not exist counts as an empty log; a permission error, for one, must
    // reach the caller.
    if (errno == ENOENT) return std::string();
    return fail(Error(std::strerror(errno)).context(fmt::format("read {}", util::path_text(path))));
  }
  std::string bytes;
  char chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(Error(std::strerror(err)).context(fmt::format("read {}", util::path_text(path))));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// `text` without its trailing white space. Bytes that are not UTF-8 stop
// the trim, so they are carried over as they are.
std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  // Blank text returns here, so the pointer subtraction below works only on a view that lies
  // inside `text`.
  if (trimmed.empty()) return {};
  // Leading white space is kept: in "  ab \n" the trimmed view starts at 2 and is 2 long, so the
  // first 4 bytes are returned.
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

std::uint64_t max_daily_bytes() {
  const auto text = env::get("ORV_MEMORY_MAX_DAILY_BYTES");
  if (!text) return kDefaultMaxDailyBytes;
  const auto n = util::parse_u64(util::trim(*text));
  // Zero also means the default, so it neither switches the cap off nor blocks every log that has
  // content.
  if (!n || *n == 0) return kDefaultMaxDailyBytes;
  return *n;
}

// The configuration is loaded anew on each call; if that fails, the workspace root comes from a
// default one.
fs::path memory_dir() {
  const auto config = config::memory_config::MemoryConfig::load();
  return config::memory_config::workspace_root(config ? *config
                                                      : config::memory_config::MemoryConfig{}) /
         "memory";
}

// Names the same file as daily_log_path, but relative to the workspace root.
std::string daily_log_rel_path(std::string_view date) { return fmt::format("memory/{}.md", date); }

fs::path daily_log_path(std::string_view date) { return memory_dir() / fmt::format("{}.md", date); }

// The name depends only on the folder, so logs of different dates share one lock.
fs::path daily_log_lock_path(const fs::path& log) { return log.parent_path() / ".daily_log.lock"; }

// An empty scope or project counts as absent. Scope "a" without a project turns "x" into "-
// scope:a | x".
std::string daily_bullet_line(std::string_view memory, std::optional<std::string_view> scope,
                              std::optional<std::string_view> project) {
  const bool has_scope = scope && !scope->empty();
  const bool has_project = project && !project->empty();
  if (has_scope && has_project)
    return fmt::format("- scope:{} project:{} | {}", *scope, *project, memory);
  if (has_scope) return fmt::format("- scope:{} | {}", *scope, memory);
  if (has_project) return fmt::format("- project:{} | {}", *project, memory);
  return fmt::format("- {}", memory);
}

// Gives the bare text of each line, so "- fact" and "fact" compare equal. Text that is not valid
// UTF-8 yields no lines at all.
std::vector<std::string> daily_log_existing_lines(std::string_view text) {
  std::vector<std::string> lines;
  if (!util::is_valid_utf8(text)) return lines;
  while (!text.empty()) {
    std::string_view line = util::trim(util::next_line(text));
    // For a line of dashes alone the search returns npos; the min turns that into the whole
    // length, and the empty rest is skipped.
    line.remove_prefix(std::min(line.find_first_not_of('-'), line.size()));
    line = util::trim(line);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

std::string DailyCapRefusal::message(const fs::path& log) const {
  return fmt::format(
      "[mem flush] ABORT: memory file {} is {}B (max {}B) — possible runaway, refusing to append",
      util::path_text(log), size, cap);
}

std::optional<DailyCapRefusal> check_daily_cap(const fs::path& log) {
  struct stat st {};
  // A log that can't be examined, such as one not yet created, is not refused here.
  if (::stat(log.c_str(), &st) != 0) return std::nullopt;
  const std::uint64_t cap = max_daily_bytes();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A log exactly at the cap still passes. The size is the present one, without the lines about to
  // be added.
  if (size <= cap) return std::nullopt;
  return DailyCapRefusal{.size = size, .cap = cap};
}

// Runs `edit` on the current text under the folder's lock and replaces the file with the result.
// While `edit` runs, other writers wait, so it should be quick.
Status rewrite_daily_log(const fs::path& log,
                         const std::function<std::optional<std::string>(std::string_view)>& edit) {
  const fs::path dir = log.parent_path();
  std::error_code ec;
  // Has to come before the lock, whose file lives in this folder.
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("create {}", util::path_text(dir))));
  auto lock = util::lock_exclusively(daily_log_lock_path(log), kLockWait);
  if (!lock) return fail(lock.error());

  // Read only once the lock is held, so that lines another writer has just added are not lost in
  // the rewrite.
  auto old = read_log(log);
  if (!old) return fail(old.error());
  const std::optional<std::string> text = edit(*old);
  // No text from `edit` means no change, and the log is not touched.
  if (!text) return {};
  return util::write_file_atomically(log, *text);
}

Status append_daily_log_lines(const fs::path& log, std::span<const std::string> lines) {
  // Returns before any folder or lock file is created.
  if (lines.empty()) return {};
  return rewrite_daily_log(log, [&](std::string_view old) -> std::optional<std::string> {
    std::string text;
    if (!old.empty()) {
      // Cutting the old tail first prevents gaps and joined lines: "a\n\n" with "b" and "c" added
      // becomes "a\nb\nc\n".
      text = trim_end(old);
      text += '\n';
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += '\n';
      text += lines[i];
    }
    text += '\n';
    return text;
  });
}

}  // namespace orv::memory_flush
