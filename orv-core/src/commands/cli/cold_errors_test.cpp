// The cold-path error texts: one message each, no causes.
#include "cli/cold_errors.h"

#include <gtest/gtest.h>

namespace orv::cli {
namespace {

TEST(ColdErrors, Wording) {
  const std::pair<Error, const char*> cases[] = {
      {reading_failed("/p/a.json", "denied"), "reading /p/a.json: denied"},
      {read_failed("b.toml", "gone"), "read b.toml: gone"},
      {stdin_not_json("EOF at 1:1"), "Failed to parse stdin as JSON: EOF at 1:1"},
      {unknown_client("zed"), "unknown client 'zed'"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.chain(), text);
    EXPECT_TRUE(error.causes().empty());
  }
}

}  // namespace
}  // namespace orv::cli
