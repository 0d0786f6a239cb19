// The resource_metadata parameter read out of WWW-Authenticate values.
#include "mcp_client/www_authenticate.h"

#include <gtest/gtest.h>

namespace orv::mcp_client {
namespace {

TEST(ParseResourceMetadata, Cases) {
  struct Case {
    std::string_view header;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      // The SDK's own challenge form.
      {R"(Bearer error="invalid_token", error_description="Missing Authorization header", resource_metadata="http://localhost:3000/.well-known/oauth-protected-resource/mcp")",
       "http://localhost:3000/.well-known/oauth-protected-resource/mcp"},
      {"Bearer resource_metadata=https://a.test/prm, realm=x", "https://a.test/prm"},
      {"Bearer resource_metadata=https://a.test/prm\tscope=x", "https://a.test/prm"},
      // "bearer" is looked for in any case and anywhere.
      {R"(BEARER resource_metadata="https://a.test/q")", "https://a.test/q"},
      {R"(Basic realm="x", Bearer resource_metadata="u")", "u"},
      // The quoted form wins over an earlier bare one.
      {R"(Bearer resource_metadata=early, resource_metadata="quoted")", "quoted"},
      // An empty quoted value does not match; a later quoted one does.
      {R"(Bearer resource_metadata="", resource_metadata="second")", "second"},
      // An unclosed quote leaves the bare form, quote included.
      {R"(Bearer resource_metadata="https://a.test/open)", "\"https://a.test/open"},
      // The parameter name is matched case-sensitively.
      {R"(Bearer Resource_Metadata="https://a.test/prm")", std::nullopt},
      {R"(Basic resource_metadata="https://a.test/prm")", std::nullopt},
      {"Bearer resource_metadata=, realm=x", std::nullopt},
      {"Bearer realm=\"x\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_resource_metadata(c.header), c.url) << c.header;
  }
}

}  // namespace
}  // namespace orv::mcp_client
