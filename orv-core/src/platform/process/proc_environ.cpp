// The /proc/<pid>/environ reader (see proc_environ.h).
#include "process/proc_environ.h"

#include <filesystem>
#include <string>

#include "util/file.h"

namespace orv::process {

// Fetches the whole environment block in one read, then scans it entry by entry without copying
// until a match is found.
std::optional<std::string> read_proc_environ(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  auto block = util::read_file(std::filesystem::path("/proc") / std::to_string(pid) / "environ");
  if (!block) return std::nullopt;
  return std::move(*block);
}

std::optional<std::string> environ_value(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    const auto end = block.find('\0');
    const std::string_view entry = block.substr(0, end);
    // Requiring '=' right after the name keeps PATH from matching "PATHX=1". An entry "A=" yields
    // an empty string, not nothing.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    // A last entry without a NUL must stop here: npos + 1 wraps to 0, and the loop would never
    // advance.
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<std::string> process_env_value(std::int64_t pid, std::string_view name) {
  auto block = read_proc_environ(pid);
  if (!block) return std::nullopt;
  return environ_value(*block, name);
}

}  // namespace orv::process
