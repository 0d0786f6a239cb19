// The command-line text comes from /proc/self/cmdline, so that code far from
// main() can show what the person ran.
#include "cli/text_routines.h"

#include "util/file.h"
#include "util/text.h"

namespace orv::cli {

std::string invocation_text(std::optional<std::string_view> given) {
  if (given) return std::string(*given);
  const auto cmdline = util::read_file("/proc/self/cmdline");
  if (!cmdline) return std::string();
  // NUL-terminated arguments, the program name first.
  const std::string_view all(*cmdline);
  std::string out;
  bool program = true, joined_any = false;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string_view::npos) end = all.size();
    if (!program) {
      if (joined_any) out += ' ';
      out += util::to_valid_utf8(all.substr(start, end - start));
      joined_any = true;
    }
    program = false;
    start = end + 1;
  }
  return out;
}

std::optional<std::string> non_empty(std::optional<std::string_view> text) {
  if (!text || util::trim(*text).empty()) return std::nullopt;
  return std::string(*text);
}

}  // namespace orv::cli
