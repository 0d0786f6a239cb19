/*
 * Runs name_value over a table of lines, setting accepted spellings beside near misses that must
 * give nothing.
 */
#include "stack_registry/name_value.h"

#include <gtest/gtest.h>

namespace orv::stack_registry {
namespace {

TEST(NameValue, Cases) {
  // An empty quoted value yields an empty view, which differs from nullopt; a second space before
  // the equals sign is already enough for no match.
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {R"(name = "web")", "web"},
      {R"(name="web")", "web"},
      {"  \tname = \"web\"  ", "web"},
      {R"(name = "web" # the site)", "web"},
      {R"(name = "")", ""},
      {R"(name  = "web")", std::nullopt},
      {R"(name = web)", std::nullopt},
      {R"(name = "web)", std::nullopt},
      {R"(names = "web")", std::nullopt},
      {R"(name=")", std::nullopt},
      {"name", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(name_value(line), want) << line;
}

}  // namespace
}  // namespace orv::stack_registry
