/*
 * Copies the text byte by byte, putting a backslash before each %, _ or backslash.
 */
#include "sqlite/like.h"

namespace orv::sqlite {

std::string like_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace orv::sqlite
