// Tests of the base64 encoder and the strict decoder.
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::util {
namespace {

TEST(Base64, RfcVectorsBothWays) {
  struct Vector {
    std::string bytes;
    std::string text;
  };
  const std::vector<Vector> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // High bytes and the two last letters of the alphabet.
      {"\xFB\xFF\xBF", "+/+/"},
      {std::string("\x00\x00", 2), "AAA="},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(base64_encode(v.bytes), v.text);
    EXPECT_EQ(base64_encode(v.bytes.data(), v.bytes.size()), v.text);
    EXPECT_EQ(base64_decode(v.text), v.bytes) << v.text;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (std::size_t cut = 0; cut < 4; ++cut) {
    const std::string bytes = all.substr(cut);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << cut;
  }
}

TEST(Base64, DecodesOnlyTheCanonicalSpelling) {
  for (const char* text : {
           "Zg",        // padding left off
           "Zg=",       // not a whole group
           "Zh==",      // unused bits set ("f" is Zg==)
           "Zm9=",      // unused bits set ("fo" is Zm8=)
           "Zg==Zg==",  // padding before the end
           "Z===",      // too much padding
           "Zm=v",      // padding inside a group
           "Zm9v\n",    // a line break
           "Zm9 ",      // a space
           "Zm9-",      // the URL-safe alphabet
           "Zm9_",
       }) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace orv::util
