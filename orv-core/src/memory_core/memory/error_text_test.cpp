// The exact wording of this module's context messages.
#include "memory/error_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orv::memory {
namespace {

// Compares each builder's whole output with a literal, so any change of wording fails here, and
// then checks a path whose bytes are not valid text.
TEST(MemoryErrorText, MessageTexts) {
  const std::filesystem::path p = "/p/f";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {scan_root_missing(p), "scan root does not exist: /p/f"},
      {scan_root_not_directory(p), "scan root is not a directory: /p/f"},
      {bad_glob_pattern("a["), "bad --glob pattern: a["},
      {bad_exclude_pattern("a["), "bad --exclude pattern: a["},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(MemoryErrorText, UndisplayablePathBytesBecomeReplacementCharacter) {
  // FF and FE never occur in valid UTF-8, and each is replaced separately: two bad bytes give two
  // U+FFFD.
  const std::filesystem::path p = std::string("/tmp/bad\xFF\xFEname");
  EXPECT_EQ(scan_root_missing(p), "scan root does not exist: /tmp/bad\uFFFD\uFFFDname");
}

}  // namespace
}  // namespace orv::memory
