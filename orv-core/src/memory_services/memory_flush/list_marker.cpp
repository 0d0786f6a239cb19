#include "memory_flush/list_marker.h"

#include "util/text.h"

namespace orv::memory_flush {

std::string_view strip_list_marker(std::string_view line) {
  std::string_view s = util::trim(line);
  for (;;) {
    const std::size_t before = s.size();
    if (s.starts_with('>')) {
      s.remove_prefix(1);
    } else if (s.starts_with('*')) {
      // "* item" and "**bold" alike: every leading asterisk is markup.
      s.remove_prefix(1);
    } else if (s.starts_with('-')) {
      // A dash is a marker only when white space follows ("-3 °C" stays).
      const std::string_view after = s.substr(1);
      if (!after.empty() && util::trim(after).size() == after.size()) break;
      s.remove_prefix(1);
    }
    s = util::trim(s);
    if (s.size() == before) break;
  }
  return s;
}

}  // namespace orv::memory_flush
