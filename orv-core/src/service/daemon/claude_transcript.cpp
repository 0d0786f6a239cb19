// The Claude Code transcript lookup; see claude_transcript.h.
#include "daemon/claude_transcript.h"

#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "config/home_paths.h"
#include "daemon_link/line_protocol.h"
#include "memory_flush/transcript_check.h"
#include "util/text.h"

namespace orv::daemon {

namespace fs = std::filesystem;

std::string claude_project_folder_name(const fs::path& project_root) {
  std::string name = util::path_text(project_root);
  for (char& c : name)
    if (c == '\\' || c == '/' || c == ':' || c == '_' || c == '.') c = '-';
  return name;
}

std::optional<fs::path> find_claude_transcript(const fs::path& project_root) {
  const auto home = config::home_text();
  if (!home) return std::nullopt;
  const fs::path folder =
      fs::path(*home) / ".claude" / "projects" / claude_project_folder_name(project_root);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (daemon_link::debug_enabled()) {
      const std::string line =
          fmt::format("[qo daemon] no Claude Code project dir: {}\n", util::path_text(folder));
      (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
    return std::nullopt;
  }
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".jsonl") continue;
    if (memory_flush::transcript_refusal(path, *home)) continue;
    std::error_code tec;
    const auto time = fs::last_write_time(path, tec);
    if (tec) continue;
    if (!best || time > best_time) {
      best = path;
      best_time = time;
    }
  }
  return best;
}

}  // namespace orv::daemon
