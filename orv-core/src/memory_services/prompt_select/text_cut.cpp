// Cutting and flattening memory texts.
#include "prompt_select/text_cut.h"

#include <algorithm>

#include "util/text.h"

namespace orv::prompt_select {

std::string first_chars(std::string_view text, std::size_t count) {
  if (!util::is_valid_utf8(text)) return util::first_chars(util::to_valid_utf8(text), count);
  return util::first_chars(text, count);
}

std::string one_line(std::string_view text) {
  std::string out(text);
  std::ranges::replace(out, '\n', ' ');
  return out;
}

}  // namespace orv::prompt_select
