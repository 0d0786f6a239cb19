// Base64 by hand: a table and shifts, no allocation beyond the result.
#include "util/base64.h"

#include <cstdint>

namespace orv::util {
namespace {

// Turns bytes into padded base64 text and back, keeping no state between calls. The encoder packs
// three bytes into a 24-bit number and looks up its four 6-bit pieces in the table; the decoder
// maps characters back through sextet and gives up at the first group that is not canonical. The
// ranges in sextet must mirror the order of the table, or the two directions stop matching.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return base64_encode(bytes.data(), bytes.size());
}

std::string base64_encode(const void* bytes, std::size_t size) {
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // "foo" becomes 0x666F6F, whose pieces 25, 38, 61 and 47 spell "Zm9v".
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    const std::uint32_t v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  auto put = [&out](int byte) { out.push_back(static_cast<char>(byte)); };
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int a = sextet(text[i]);
    const int b = sextet(text[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    if (text[i + 2] == '=') {
      // One byte needs only the top two bits of b. "Zg==" has b = 32 and gives 102, "f"; "Zh=="
      // has b = 33, whose low bit is left over, so it is refused.
      if (!last || text[i + 3] != '=' || (b & 0x0f) != 0) return std::nullopt;
      put((a << 2) | (b >> 4));
      break;
    }
    const int c = sextet(text[i + 2]);
    if (c < 0) return std::nullopt;
    if (text[i + 3] == '=') {
      if (!last || (c & 0x03) != 0) return std::nullopt;
      put((a << 2) | (b >> 4));
      put(((b & 0x0f) << 4) | (c >> 2));
      break;
    }
    const int d = sextet(text[i + 3]);
    if (d < 0) return std::nullopt;
    put((a << 2) | (b >> 4));
    put(((b & 0x0f) << 4) | (c >> 2));
    put(((c & 0x03) << 6) | d);
  }
  return out;
}

}  // namespace orv::util
