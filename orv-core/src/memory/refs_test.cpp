// Memory reference id shapes.
#include "memory/refs.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::refs {
namespace {

TEST(MemoryRefId, AcceptsOnlyTheExactShape) {
  // The text is a std::string so that the case ending in a NUL byte keeps its full 26 bytes. As a
  // plain C string it would stop at 25 and test only the length, not the digit check.
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"m_0123456789abcdef01234567", true},
      {"m_ffffffffffffffffffffffff", true},
      {"m_000000000000000000000000", true},
      {"m_0123456789abcdef0123456", false},    // 23 digits
      {"m_0123456789abcdef012345678", false},  // 25 digits
      {"m_0123456789ABCDEF01234567", false},   // upper-case hex
      {"m_0123456789abcdeg01234567", false},   // not hex
      {"M_0123456789abcdef01234567", false},
      {"x_0123456789abcdef01234567", false},
      {"m-0123456789abcdef01234567", false},
      {"m_0123456789abcdef0123456 ", false},
      {std::string("m_0123456789abcdef0123456\0", 26), false},
      {"", false},
      {"m_", false},
  };
  // EXPECT carries on after a failure, and the printed text tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(is_memory_ref_id(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace orv::refs
