// The wording of this module's context messages.
#include "hosts/error_text.h"

#include "util/text.h"

namespace orv::hosts {

std::string read_hosts_toml(const std::filesystem::path& path) {
  return "read hosts.toml at " + util::path_text(path);
}

std::string parse_hosts_toml(const std::filesystem::path& path) {
  return "parse hosts.toml at " + util::path_text(path);
}

}  // namespace orv::hosts
