#include "loops/display_text.h"

#include <algorithm>

#include "channel/utf8.h"
#include "util/text.h"

namespace orv::loops {

std::string clip_for_display(std::string_view text) {
  constexpr std::size_t kLongest = 90;
  std::string line(util::trim(text));
  std::ranges::replace(line, '\n', ' ');
  // Cheaper than counting the whole text: any byte past the first 90
  // characters means it is longer.
  if (channel::first_scalars(line, kLongest).size() == line.size()) return line;
  return channel::first_scalars(line, kLongest - 1) + "\u2026";
}

}  // namespace orv::loops
