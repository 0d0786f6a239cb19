// The control-character check of outside paths; see path_characters.h.
#include "util/path_characters.h"

#include <algorithm>

namespace orv::util {

bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

Status check_path_characters(std::string_view path) {
  if (has_control_character(path)) return fail("path contains a control character");
  return {};
}

}  // namespace orv::util
