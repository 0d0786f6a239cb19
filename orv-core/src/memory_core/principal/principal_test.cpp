// Tests of the principal identifier validators.
#include "principal/principal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::principal {
namespace {

// Two bytes of prefix and 24 digits make the 26 bytes that is_memory_ref_id demands; one digit
// more or less here would turn the valid member rows false.
const std::string kRef = "m_0123456789abcdef01234567";  // 24 hex digits

// An id that passes the member or hub check must pass the general one too, since that one hands
// such ids on, so false with true is not a possible row.
struct Case {
  std::string id;
  bool general;     // is_valid_principal_id
  bool member_hub;  // is_valid_member_or_hub_id
};

TEST(PrincipalId, Table) {
  // Limits come in pairs, one row on the last good length and one just past it: 32 and 33 for the
  // kind, 64 and 65 for the id, 20 and 21 for the slug. A new rule needs both its sides here.
  const std::vector<Case> cases = {
      {"principal:self:abc", true, false},
      {"principal:circle:family_1", true, false},
      {"principal:self:A-b_9", true, false},
      {"principal:Self:abc", false, false},
      {"principal:self", false, false},
      {"principal:self:", false, false},
      {"principal:self:a:b", false, false},
      {"principal::abc", false, false},
      {"principals:self:abc", false, false},
      {"principal:self:a b", false, false},
      {"principal:" + std::string(32, 'k') + ":x", true, false},
      {"principal:" + std::string(33, 'k') + ":x", false, false},
      {"principal:self:" + std::string(64, 'i'), true, false},
      {"principal:self:" + std::string(65, 'i'), false, false},
      {"principal:member:ann:" + kRef, true, true},
      {"principal:member:a-9:" + kRef, true, true},
      {"principal:member:ann:m_0123456789abcdef0123456A", false, false},
      {"principal:member:ann:m_0123456789abcdef0123456", false, false},
      {"principal:member:ann:x_0123456789abcdef01234567", false, false},
      {"principal:member:a:" + kRef, false, false},
      {"principal:member:" + std::string(21, 'a') + ":" + kRef, false, false},
      {"principal:member:" + std::string(20, 'a') + ":" + kRef, true, true},
      {"principal:member:ann", false, false},
      {"principal:member:ann:" + kRef + ":x", false, false},
      {"principal:hub:acme:brand", true, true},
      {"principal:hub:acme", false, false},
      {"principal:hub:acme:brands", false, false},
      {"principal:hub:Acme:brand", false, false},
      {"principal:hub:a:brand", false, false},
      {"principal:memberx:abc", true, false},
      {"principal:hubby:abc", true, false},
      {"principal:hub:acme:brand:x", false, false},
      {"principal:hub:acme-2:brand", true, true},
      {"principal:hub::brand", false, false},
      {"principal:hub:acme_co:brand", false, false},
      {"principal:member::" + kRef, false, false},
      {"principal:member:Ann:" + kRef, false, false},
      {"principal:member:ann:" + kRef + " ", false, false},
      {"principal:member:", false, false},
      {"principal:self:caf\xC3\xA9", false, false},  // bytes outside ASCII
      {"principal:s\xC3\xA9lf:abc", false, false},
      {"principal:self:abc\n", false, false},
      {"Principal:self:abc", false, false},
      {"principal", false, false},
      {"principal:", false, false},
      {"principal::", false, false},
      {"", false, false},
      {"principal:hub:", false, false},
  };
  // The checks do not stop at a failure, so one run shows all the rows that are wrong, each with
  // its id.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_principal_id(c.id), c.general) << c.id;
    EXPECT_EQ(is_valid_member_or_hub_id(c.id), c.member_hub) << c.id;
  }
}

// Every byte alone, so a range that stops one short or runs one past
// (the neighbours "/", ":", "@", "[", "`", "{") shows; then the lengths.
TEST(CircleId, TakesOneToSixtyFourOfLettersDigitsUnderscoreAndDash) {
  // Spelled out byte by byte instead of by ranges, so that a wrong bound in the validator is not
  // repeated in the test.
  const std::string allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    // Built by count and byte, so byte 0 gives a string of length 1 and not an empty one, which
    // find would report as present.
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(is_circle_id(one), allowed.find(one) != std::string::npos) << "byte " << b;
  }
  // All bytes are allowed here, so only the length can decide.
  EXPECT_TRUE(is_circle_id(std::string(64, 'z')));
  EXPECT_FALSE(is_circle_id(std::string(65, 'z')));
  EXPECT_FALSE(is_circle_id(""));
  EXPECT_TRUE(is_circle_id("Team_a-9"));
  EXPECT_FALSE(is_circle_id("team 9"));
}

}  // namespace
}  // namespace orv::principal
