// The exact wording of this module's context messages.
#include "config/error_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orv::config {
namespace {

TEST(ConfigErrorText, MessageTexts) {
  const std::filesystem::path p = "/p/f";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {open_gateway_db_rw(p), "open gateway.db read-write at /p/f"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orv::config
