#include "heartbeat/heartbeat_script.h"

#include <string>

namespace orv::heartbeat {

std::optional<std::filesystem::directory_entry> is_heartbeat_script(
    const Result<std::filesystem::directory_entry>& entry) {
  if (!entry) return std::nullopt;
  const std::string ext = entry->path().extension().string();
  // extension() keeps the dot: ".sh". Lower case only, so "SH" is refused.
  if (ext == ".sh" || ext == ".py" || ext == ".js") return *entry;
  return std::nullopt;
}

}  // namespace orv::heartbeat
