// Shortening a secret for display.
#include "util/mask_secret.h"

#include <cstddef>

#include "util/text.h"

namespace orv::util {
namespace {

// Byte offset of the code point with index `n` (or the size when past the end).
std::size_t offset_of_char(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) return i;
      ++seen;
    }
  }
  return s.size();
}

}  // namespace

std::string mask_secret(std::string_view secret) {
  // Showing four characters at each end would reveal all or nearly all of a
  // secret of 8 to 11 characters, so those get the short form too.
  constexpr std::size_t kEndsShownFrom = 12;
  const std::string s = to_valid_utf8(secret);
  const std::size_t n = utf8_length(s);
  if (n == 0) return "***";
  if (n < kEndsShownFrom) return s.substr(0, offset_of_char(s, 1)) + "...";
  return s.substr(0, offset_of_char(s, 4)) + "..." + s.substr(offset_of_char(s, n - 4));
}

}  // namespace orv::util
