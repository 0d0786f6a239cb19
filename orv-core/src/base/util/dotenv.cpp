// .env parsing and loading; see dotenv.h.
#include "util/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "util/env.h"
#include "util/fd.h"
#include "util/text.h"

namespace orv::dotenv {
namespace {

using util::Fd;

// Reads a .env file, splits its text into assignments and hands them to the environment in one
// batch. load_file chains read_text, parse and env::set_all, so a failed read stops before the
// environment is touched. find_upwards stands apart: it only locates a folder and reads no file
// contents. The one state kept between calls is the mutex-guarded set of files already warned
// about.
constexpr std::size_t kMiB = 1024 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Returns the unquoted value, or nothing when `v` does not open with a quote
// that is closed on the line.
std::optional<std::string> quoted_value(std::string_view v) {
  if (v.empty() || (v.front() != '"' && v.front() != '\'')) return std::nullopt;
  const char q = v.front();
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == q) return out;
    // Other backslash pairs stay as written, so \t remains two characters. Skipping the second
    // character of a pair keeps an escaped quote from ending the value.
    if (q == '"' && c == '\\' && i + 1 < v.size()) {
      char n = v[i + 1];
      if (n == 'n' || n == '"' || n == '\\') {
        out += n == 'n' ? '\n' : n;
        ++i;
        continue;
      }
    }
    out += c;
  }
  // No closing quote was found, so parse falls back to unquoted_value, which keeps the opening
  // quote as part of the value.
  return std::nullopt;
}

std::string unquoted_value(std::string_view v) {
  // Starts at 1 because each step looks at the character before: "abc # x" is cut, "abc#x" is kept
  // whole.
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '#' && is_blank(v[i - 1])) {
      v = v.substr(0, i);
      break;
    }
  }
  return std::string(trim(v));
}

// Whether this is the first time the process warns about the file `st`
// describes: start-up reads the project's .env more than once.
bool first_warning_for(const struct stat& st) {
  static std::mutex mutex;
  // Keyed by device and inode, so one file reached through several paths or links still counts
  // once.
  static std::set<std::pair<dev_t, ino_t>> warned;
  const std::lock_guard lock(mutex);
  return warned.emplace(st.st_dev, st.st_ino).second;
}

void warn_too_large(const std::filesystem::path& path, const struct stat& st) {
  if (!first_warning_for(st)) return;
  const std::string line =
      fmt::format("[dotenv] WARNING: {} is larger than {} MiB, so none of its settings were loaded\n",
                  util::path_text(path), kMaxFileBytes / kMiB);
  std::fputs(line.c_str(), stderr);
}

}  // namespace

Result<std::string> read_text(const std::filesystem::path& path) {
  const auto system_error = [] { return fail(std::generic_category().message(errno)); };
  const auto too_large = [&](const struct stat& st) {
    warn_too_large(path, st);
    return fail(fmt::format("larger than {} MiB", kMaxFileBytes / kMiB));
  };
  // Looked at before opening: opening some devices has effects of its own.
  struct stat st {};
  // stat follows links: a link to a regular file passes, a link to a FIFO is refused before it is
  // opened.
  if (::stat(path.c_str(), &st) != 0) return system_error();
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // Checked again on the open file, which may have been swapped meanwhile;
  // O_NONBLOCK keeps a FIFO put there from waiting for a writer.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // When open fails the fstat is skipped, so errno still holds the reason for the failed open.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return system_error();
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // Must come before the reserve below, which trusts this size for its allocation.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) return too_large(st);
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error();
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked after each chunk, so the text outgrows the limit by at most one buffer before
    // reading stops.
    if (text.size() > kMaxFileBytes) return too_large(st);  // it grew since fstat
  }
}

std::vector<std::pair<std::string, std::string>> parse(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a newline. Without the npos case, nl + 1 would wrap to 0 and the loop
    // would see the same text forever.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);

    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // The blank after the word is required, so "export=x" stays an assignment to a variable named
    // export.
    if (line.starts_with("export") && line.size() > 6 && is_blank(line[6])) {
      line = trim(line.substr(7));
    }
    // Splits at the first "=", so "EQUALS=a=b=c" gives the value "a=b=c".
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trim(line.substr(0, eq));
    bool bad_key = key.empty();
    for (char c : key) bad_key = bad_key || is_blank(c) || c == '\0';
    if (bad_key) continue;

    auto raw = trim(line.substr(eq + 1));
    std::string value;
    if (auto q = quoted_value(raw)) {
      value = std::move(*q);
    } else {
      value = unquoted_value(raw);
    }
    out.emplace_back(std::string(key), std::move(value));
  }
  return out;
}

std::size_t load_file(const std::filesystem::path& path, bool override_existing) {
  const auto text = read_text(path);
  if (!text) return 0;
  return env::set_all(parse(*text), override_existing);
}

std::optional<std::filesystem::path> find_upwards(
    const std::filesystem::path& start_folder,
    const std::function<bool(const std::filesystem::path&)>& accept) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(start_folder, ec);
  if (ec) return std::nullopt;
  folder = folder.lexically_normal();
  // A trailing separator leaves an empty last component. Dropping it turns "/a/b/" into "/a/b", so
  // the folder is not visited twice and the result has no trailing slash.
  if (folder.has_filename() == false && folder != folder.root_path()) folder = folder.parent_path();
  for (;;) {
    std::error_code fec;
    // An error while looking counts as no file here, and the walk goes on. accept is asked only
    // about folders that do hold a regular .env file.
    if (std::filesystem::is_regular_file(folder / ".env", fec) && (!accept || accept(folder))) {
      return folder;
    }
    auto parent = folder.parent_path();
    // The root is its own parent, which ends the walk.
    if (parent == folder || parent.empty()) return std::nullopt;
    folder = std::move(parent);
  }
}

}  // namespace orv::dotenv
