/*
 * Walks UTF-8 text one sequence at a time, and builds validation, lossy repair and cutting on that
 * step. `utf8_sequence` judges the bytes at one index, and the sign of its result tells
 * well-formed from ill-formed. The loops advance by its size, which is never zero, so they always
 * end.
 */
#include "channel/utf8.h"

namespace orv::channel {

// `i` must lie inside the text, because the first byte is read unchecked.
int utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  int len;
  // These bounds narrow the second byte only: E0 and F0 would otherwise admit overlong forms, ED
  // surrogates, and F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    // Text ending after E2 82 fails at k = 2 and returns -2, so both bytes form one bad part.
    if (i + k >= s.size()) return -k;
    const unsigned char x = b(i + k);
    const bool ok = k == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
    if (!ok) return -k;
  }
  return len;
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const int n = utf8_sequence(s, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const int n = utf8_sequence(s, i);
    if (n > 0) {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string_view first_scalars_view(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < s.size() && seen < count; ++seen) {
    const int n = utf8_sequence(s, i);
    i += static_cast<std::size_t>(n > 0 ? n : -n);
  }
  return s.substr(0, i);
}

std::string first_scalars(std::string_view s, std::size_t count) {
  return std::string(first_scalars_view(s, count));
}

}  // namespace orv::channel
