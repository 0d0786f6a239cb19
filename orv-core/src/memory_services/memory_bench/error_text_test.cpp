// The exact wording of this module's context messages.
#include "memory_bench/error_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orv::memory_bench {
namespace {

// Compares both messages in full with one short path, so any change of wording, including the
// command in the second message, has to be made here as well.
TEST(GoldenFileErrorText, MessageTexts) {
  const std::filesystem::path p = "/p/f";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {read_golden_file(p), "read golden file /p/f"},
      {golden_file_not_found(p),
       "golden file not found: /p/f (run `mem retrieval-bench --init` to seed one)"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orv::memory_bench
