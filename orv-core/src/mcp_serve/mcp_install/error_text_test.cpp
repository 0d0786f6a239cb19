// The exact wording of this module's context messages.
#include "mcp_install/error_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/errctx.h"

namespace orv::mcp_install {
namespace {

// Pins the two messages byte for byte, then checks that a wrapped failure keeps its parser text
// behind the context, joined by ": " in chain().
TEST(McpInstallErrorText, MessageTexts) {
  const std::filesystem::path p = "/p/f";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {not_valid_json(p),
       "/p/f is not valid JSON \xE2\x80\x94 refusing to overwrite it. Fix or move it, then "
       "re-run."},
      {not_valid_yaml(p), "/p/f is not valid YAML"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(McpInstallErrorText, WrapsTheParserFailure) {
  // The message is built in a callable and the path is a bare relative name, so the chain starts
  // with "c.json" as given.
  Status st =
      errctx::with_context(Status(fail("expected value")), [] { return not_valid_json("c.json"); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().chain(),
            "c.json is not valid JSON \u2014 refusing to overwrite it. Fix or move it, then "
            "re-run.: expected value");
}

}  // namespace
}  // namespace orv::mcp_install
