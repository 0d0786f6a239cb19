/*
 * Sweeps the whole refused range byte by byte, then tries names that must pass, 0x7F among them,
 * and names whose only bad byte is the last one.
 */
#include "util/path_characters.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::util {
namespace {

using namespace std::string_literals;

TEST(PathCharacters, EveryC0ControlIsRefusedAndNothingElse) {
  for (int c = 0; c < 0x20; ++c) {
    const std::string path = "notes"s + static_cast<char>(c) + ".txt";
    auto r = check_path_characters(path);
    ASSERT_FALSE(r) << c;
    EXPECT_EQ(r.error().chain(), "path contains a control character") << c;
  }
  for (const std::string& path : {"notes.txt"s, " spaced name "s, "caf\xc3\xa9/\x7f"s, "a\\b"s, ""s})
    EXPECT_TRUE(check_path_characters(path)) << path;
  // The s suffix keeps the NUL in the string; a plain literal would end at ".env" and pass.
  EXPECT_FALSE(check_path_characters(".env\0"s));
  EXPECT_FALSE(check_path_characters("\n"s));
}

}  // namespace
}  // namespace orv::util
