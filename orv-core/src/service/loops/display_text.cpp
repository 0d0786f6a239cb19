#include "loops/display_text.h"

#include <algorithm>

#include "channel/utf8.h"
#include "util/text.h"

namespace orv::loops {

std::string clip_for_display(std::string_view text, std::size_t longest) {
  std::string line(util::trim(text));
  std::ranges::replace(line, '\n', ' ');
  // Cheaper than counting the whole text: any byte past the first `longest`
  // characters means it is longer.
  if (channel::first_scalars(line, longest).size() == line.size()) return line;
  return channel::first_scalars(line, longest == 0 ? 0 : longest - 1) + "\u2026";
}

}  // namespace orv::loops
