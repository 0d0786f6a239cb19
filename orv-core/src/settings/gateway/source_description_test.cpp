// Conversation kinds of capture scopes.
#include "gateway/source_description.h"

#include <gtest/gtest.h>

namespace orv::gateway {
namespace {

// Runs scope and project pairs through source_description and compares the whole optional, so no
// description at all differs from an empty one. The rows cover a blank project, a scope that ends
// right after its prefix, and scopes that miss the prefix by its last colon or by a capital
// letter.
TEST(SourceDescription, KnownScopesNameTheirKindAndOrigin) {
  const struct {
    std::string scope;
    std::optional<std::string_view> project;
    std::optional<std::string> description;
  } cases[] = {
      {"capture:ide:claude-code", "myproject", "coding session (claude-code, myproject)"},
      {"capture:ide:cursor", std::nullopt, "coding session (cursor)"},
      {"capture:ide:cursor", " \t", "coding session (cursor)"},
      {"capture:ide:", "p", "coding session (p)"},
      {"capture:ide:", std::nullopt, "coding session"},
      {"capture:ide", "p", std::nullopt},
      {"Capture:ide:cursor", "p", std::nullopt},
      {"web", "p", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(source_description(c.scope, c.project), c.description) << c.scope;
}

}  // namespace
}  // namespace orv::gateway
