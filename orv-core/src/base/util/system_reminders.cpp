// Dropping the reminder blocks an assistant host injects into a prompt.
#include "util/system_reminders.h"

namespace orv::util {

std::string strip_system_reminders(std::string_view text) {
  constexpr std::string_view kOpen = "<system-reminder>";
  constexpr std::string_view kClose = "</system-reminder>";
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  // Each pass copies the text before the next opening tag, then moves `rest` past the matching
  // close.
  while (true) {
    const auto open = rest.find(kOpen);
    if (open == std::string_view::npos) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, open));
    // The first closing tag ends the block, so an opening tag inside it is dropped with it: with o
    // and c for the tags, "a o x o y c z" keeps only a and z.
    const auto close = rest.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) break;
    rest.remove_prefix(close + kClose.size());
  }
  return out;
}

}  // namespace orv::util
