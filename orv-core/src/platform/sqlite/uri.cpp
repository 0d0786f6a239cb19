// URI file names for SQLite.
#include "sqlite/uri.h"

namespace orv::sqlite {

// Takes the path byte by byte, so it need not be valid UTF-8.
std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Unsigned bytes keep ch >> 4 within 0 to 15; a negative char would index before kHex. The two
  // bytes of "é", 0xC3 and 0xA9, come out as "%C3%A9".
  for (unsigned char ch : path) {
    bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                 ch == '.' || ch == '_' || ch == '~' || ch == '/';
    if (plain) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 0xF];
    }
  }
  return out;
}

std::string read_only_uri(std::string_view path) {
  std::string out = path.starts_with('/') ? "file://" : "file:";
  out += percent_encode_path(path);
  out += "?mode=ro";
  return out;
}

}  // namespace orv::sqlite
