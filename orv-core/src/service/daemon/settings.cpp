// Daemon settings in the core metadata table.
#include "daemon/settings.h"

#include <array>

#include "util/env.h"
#include "util/text.h"

namespace orv::daemon {
std::optional<std::string> setting_value(const std::filesystem::path& db_path,
                                         std::string_view env_name, std::string_view key) {
  // Trimming only decides whether the variable counts. The value goes back with its spaces, so
  // callers that compare it must trim it again.
  if (auto v = env::get(env_name); v && !util::trim(*v).empty()) return v;
  return get_metadata(db_path, key);
}

bool setting_flag(const std::filesystem::path& db_path, std::string_view env_name,
                  std::string_view key, bool default_value) {
  const auto value = setting_value(db_path, env_name, key);
  if (!value) return default_value;
  constexpr std::array<std::string_view, 6> kOn = {"1", "on", "yes", "YES", "true", "TRUE"};
  const auto trimmed = util::trim(*value);
  for (auto word : kOn)
    if (trimmed == word) return true;
  // Matching is case-sensitive, and text outside the list is off whatever the default: "On" gives
  // false even when default_value is true.
  return false;
}

}  // namespace orv::daemon
