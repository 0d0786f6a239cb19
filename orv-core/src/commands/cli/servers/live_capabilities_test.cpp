// The element-wise comparison that decides whether `prompts` and
// `resources` store a live list anew.
#include "cli/servers/live_capabilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "records/mcp_catalogue.h"
#include "util/json_instances.h"

namespace orv::cli {
namespace {

using nlohmann::json;

records::Prompt prompt(std::string name, std::optional<std::string> description, std::optional<json> args) {
  return records::Prompt{std::move(name), std::move(description), std::move(args)};
}

TEST(PromptListsEqual, ArgumentsCompareAsJsonOfTheSameKind) {
  struct Case {
    const char* what;
    std::optional<json> a, b;
    bool equal;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases{
      {"both absent", std::nullopt, std::nullopt, true},
      {"one absent", json::array(), std::nullopt, false},
      {"null and absent", json(nullptr), std::nullopt, false},
      {"objects in any key order", json::parse(R"({"a":1,"b":[true,"x"]})"), json::parse(R"({"b":[true,"x"],"a":1})"), true},
      {"arrays in order", json::parse("[1,2]"), json::parse("[2,1]"), false},
      {"integer and float", json(1), json(1.0), false},
      {"signed and unsigned integer", json(std::int64_t{5}), json(std::uint64_t{5}), true},
      {"floats by value", json(0.5), json(0.5), true},
      {"NaN", json(nan), json(nan), false},
      {"nested kind", json::parse(R"([{"required":true}])"), json::parse(R"([{"required":1}])"), false},
      {"texts", json("a"), json("b"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<records::Prompt> a{prompt("p", "d", c.a)}, b{prompt("p", "d", c.b)};
    EXPECT_EQ(prompt_lists_equal(a, b), c.equal);
  }
}

TEST(PromptListsEqual, NamesDescriptionsAndOrder) {
  const std::vector<records::Prompt> ab{prompt("a", "x", std::nullopt), prompt("b", std::nullopt, std::nullopt)};
  EXPECT_TRUE(prompt_lists_equal(ab, ab));
  EXPECT_TRUE(prompt_lists_equal(std::vector<records::Prompt>{}, std::vector<records::Prompt>{}));
  const std::vector<records::Prompt> ba{ab[1], ab[0]};
  EXPECT_FALSE(prompt_lists_equal(ab, ba));
  const std::vector<records::Prompt> empty_description{prompt("a", "x", std::nullopt), prompt("b", "", std::nullopt)};
  EXPECT_FALSE(prompt_lists_equal(ab, empty_description));
}

TEST(ResourceListsEqual, EveryFieldCounts) {
  const records::Resource base{"mem://1", "one", "first", "text/plain"};
  const std::vector<records::Resource> a{base};
  EXPECT_TRUE(resource_lists_equal(a, a));
  for (int field = 0; field < 4; ++field) {
    records::Resource other = base;
    if (field == 0) other.uri = "mem://2";
    if (field == 1) other.name = std::nullopt;
    if (field == 2) other.description = "First";
    if (field == 3) other.mime_type = std::nullopt;
    SCOPED_TRACE(field);
    EXPECT_FALSE(resource_lists_equal(a, std::vector<records::Resource>{other}));
  }
}

}  // namespace
}  // namespace orv::cli
