// Listening lines of netstat's TCP table.
#include "auto_updater/netstat.h"

#include <limits>

#include "util/text.h"

namespace orv::auto_updater {

std::vector<std::int32_t> listening_pids(std::string_view netstat_output,
                                         std::string_view port_pattern) {
  std::vector<std::int32_t> pids;
  for (std::string_view rest = netstat_output; !rest.empty();) {
    const std::string_view line = util::next_line(rest);
    if (line.find(port_pattern) == std::string_view::npos) continue;
    if (util::ascii_lower(line).find("listening") == std::string::npos) continue;
    const auto fields = util::white_space_words(line);
    if (fields.empty()) continue;
    const auto pid = util::parse_i64(fields.back());
    if (!pid || *pid < std::numeric_limits<std::int32_t>::min() ||
        *pid > std::numeric_limits<std::int32_t>::max())
      continue;
    pids.push_back(static_cast<std::int32_t>(*pid));
  }
  return pids;
}

}  // namespace orv::auto_updater
