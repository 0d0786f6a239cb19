// Reading and consuming the agent's outbox.
#include "agents/outbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "user_time/time_text.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::agent {
namespace {

constexpr std::string_view kStampOpen = "<!-- ts:";
constexpr std::string_view kStampClose = " -->";

// Leaves the file with no content. A failure changes nothing for the
// caller: the text is delivered (or dropped) all the same.
void empty_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// True when the first line is a stamp that parses and is older than
// `max_age_secs` whole seconds.
bool stale(std::string_view text, std::uint64_t max_age_secs) {
  const std::string_view first = strip_cr(text.substr(0, text.find('\n')));
  if (first.size() < kStampOpen.size() + kStampClose.size() || !first.starts_with(kStampOpen) ||
      !first.ends_with(kStampClose)) {
    return false;
  }
  const std::string_view inner =
      first.substr(kStampOpen.size(), first.size() - kStampOpen.size() - kStampClose.size());
  const auto at = user_time::read_rfc3339(inner);
  if (!at) return false;
  const auto age =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - *at);
  return age.count() > 0 && static_cast<std::uint64_t>(age.count()) > max_age_secs;
}

}  // namespace

std::optional<std::string> read_outbox(const std::filesystem::path& root,
                                       std::uint64_t max_age_secs) {
  const std::filesystem::path path = root / ".orv" / "agent" / "outbox.md";
  auto text = util::read_file(path);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  if (util::trim(*text).empty()) return std::nullopt;
  if (stale(*text, max_age_secs)) {
    empty_file(path);
    return std::nullopt;
  }
  empty_file(path);
  std::string kept;
  std::string_view rest = *text;
  bool first = true;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = strip_cr(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.starts_with(kStampOpen)) continue;
    if (!first) kept += '\n';
    kept.append(line);
    first = false;
  }
  const std::string_view trimmed = util::trim(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace orv::agent
