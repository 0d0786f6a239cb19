// Invocation lines of the project's system log and its in-place rotation.
#include "system_log/system_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "project/state_folder.h"
#include "util/env.h"
#include "util/file.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::system_log {

std::string timestamp() {
  using namespace std::chrono;
  auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  if (secs < 0) secs = 0;
  sys_seconds tp{seconds{secs}};
  auto day = floor<days>(tp);
  year_month_day ymd{day};
  hh_mm_ss hms{tp - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

namespace {

// The length of the valid UTF-8 sequence that starts `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s.front());
  const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return n <= s.size() && util::is_valid_utf8(s.substr(0, n)) ? n : 0;
}

// Whether the valid sequence `c` must be written as bytes: a C1 control, or
// one of the Unicode line and paragraph separators.
bool breaks_lines(std::string_view c) {
  if (c.size() == 2) return static_cast<unsigned char>(c[0]) == 0xC2 && static_cast<unsigned char>(c[1]) < 0xA0;
  return c == "\u2028" || c == "\u2029";
}

void append_hex(std::string_view bytes, std::string& out) {
  for (const char b : bytes) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(b));
}

}  // namespace

std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t n = utf8_sequence_length(text.substr(i));
      const std::string_view sequence = text.substr(i, n == 0 ? 1 : n);
      if (n == 0 || breaks_lines(sequence)) {
        append_hex(sequence, out);
      } else {
        out.append(sequence);
      }
      i += sequence.size();
      continue;
    }
    switch (text[i]) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          append_hex(text.substr(i, 1), out);
        } else {
          out += text[i];
        }
    }
    ++i;
  }
  return out;
}

std::string invocation_line(std::string_view time, long pid, std::string_view exe_name,
                            std::span<const std::string> args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) joined += ' ';
    joined += escape_for_log(args[i]);
  }
  return fmt::format("--- [{} pid={}] {} {} (stderr NOT redirected on windows yet) ---\n", time, pid,
                     escape_for_log(exe_name), joined);
}

namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kDefaultMiB = 5;

bool write_all_at(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

// Lines that other processes appended after the log was read would be cut
// off by the length change; this moves them down behind the new content
// first. Only the bytes past `tail_start`, which the rewrite did not touch,
// are moved. Returns the new end of the content.
off_t move_late_appends(int fd, off_t tail_start, off_t write_end) {
  if (tail_start < write_end) return write_end;
  char buf[65536];
  for (int round = 0; round < 8; ++round) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= tail_start) break;
    while (tail_start < st.st_size) {
      const ssize_t n = ::pread(fd, buf, sizeof buf, tail_start);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return write_end;
      if (!write_all_at(fd, std::string_view(buf, static_cast<std::size_t>(n)), write_end)) return write_end;
      tail_start += n;
      write_end += n;
    }
  }
  return write_end;
}

}  // namespace

std::uint64_t log_limit_bytes(std::optional<std::string_view> text) {
  std::uint64_t mib = kDefaultMiB;
  if (text) {
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    // from_chars takes no sign for unsigned types, so "-1" and "+-1" fail here.
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (!digits.empty() && ec == std::errc() && ptr == end) mib = value;
  }
  if (mib > std::numeric_limits<std::uint64_t>::max() / kMiB) return std::numeric_limits<std::uint64_t>::max();
  return mib * kMiB;
}

void rotate(const std::filesystem::path& root) {
  const std::filesystem::path path = root / ".orv" / "system.log";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  const auto old_size = static_cast<std::uint64_t>(st.st_size);
  const auto max_mb = env::get("ORV_LOG_MAX_MB");
  const std::uint64_t limit =
      log_limit_bytes(max_mb ? std::optional<std::string_view>(*max_mb) : std::nullopt);
  if (old_size <= limit) return;

  const auto content = util::read_file(path);
  if (!content) return;

  const std::uint64_t keep = limit / 5;
  std::string_view kept = *content;
  if (kept.size() > keep) {
    kept = kept.substr(kept.size() - keep);
    if (const auto nl = kept.find('\n'); nl != std::string_view::npos) kept.remove_prefix(nl + 1);
  }

  std::string out = fmt::format("--- [{}] log rotated (was {} bytes, kept {} bytes) ---\n", timestamp(), old_size,
                                kept.size());
  out += kept;

  auto failed = [&](int err) {
    fmt::print(stderr, "[system.log] rotation failed ({}) \u2014 log left at {} bytes\n", std::strerror(err),
               old_size);
  };
  // Rewritten in place, never replaced: processes holding the log open for
  // appending keep writing into the same file. Read access too: the late
  // appends are read back through this handle to be moved down.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return failed(errno);
  if (!write_all_at(fd, out, 0)) {
    const int err = errno;
    ::close(fd);
    return failed(err);
  }
  const off_t end = move_late_appends(fd, static_cast<off_t>(content->size()), static_cast<off_t>(out.size()));
  if (::ftruncate(fd, end) != 0) {
    const int err = errno;
    ::close(fd);
    return failed(err);
  }
  ::close(fd);
  fmt::print(stderr, "[system.log] rotated in place: {} -> {} bytes\n", old_size, static_cast<std::uint64_t>(end));
}

Result<LogFile> open_system_log(const std::filesystem::path& root) {
  if (const std::error_code ec = project::create_state_folder(root)) return fail(Error(ec.message()));
  auto path = root / ".orv" / "system.log";
  std::FILE* f = std::fopen(path.c_str(), "ae");
  if (!f) return fail(Error(std::strerror(errno)));
  return LogFile(f);
}

}  // namespace orv::system_log
