// The cloud instance's paths, member id and .env lookup.
#include "cloud/cloud.h"

#include <system_error>

#include "util/env.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::cloud {
namespace fs = std::filesystem;

CloudPaths paths() {
  CloudPaths out;
  const auto data = env::get("ORV_DATA_DIR");
  out.data_dir = data && !util::trim(*data).empty() ? fs::path(*data) : fs::path("/data");
  std::error_code ec;
  if (const auto project = env::get("ORV_PROJECT_PATH")) {
    const fs::path named(std::string(util::trim(*project)));
    if (!named.empty() && fs::is_directory(named, ec)) {
      out.project_root = named;
      return out;
    }
  }
  auto here = fs::current_path(ec);
  if (!ec) out.project_root = std::move(here);
  return out;
}

std::optional<std::string> member_id() {
  if (auto id = env::get("ORV_USER_ID"); id && !util::trim(*id).empty()) return id;
  return env_file_value(paths().data_dir / ".env", "ORV_USER_ID");
}

std::optional<std::string> env_file_value(const fs::path& file, std::string_view key) {
  const auto text = util::read_file(file);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::string_view line = util::trim(util::next_line(rest));
    if (!line.starts_with(key) || line.substr(key.size(), 1) != "=") continue;
    std::string_view value = util::trim(line.substr(key.size() + 1));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace orv::cloud
