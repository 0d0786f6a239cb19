// A float vector as the SQL blob literal of its stored bytes, for tests that
// write embedding rows by hand.
#pragma once

#include <cstring>
#include <string>
#include <vector>

namespace orv::testing {

// x'…': each float's four bytes in memory order (the test hosts are
// little-endian, as the stored vectors are), two lower-case hex digits each.
inline std::string hex_blob(const std::vector<float>& v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "x'";
  for (float f : v) {
    unsigned char bytes[4];
    std::memcpy(bytes, &f, 4);
    for (unsigned char b : bytes) {
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
  }
  return out + "'";
}

}  // namespace orv::testing
