// The extractor text the tool guidance shows for a parameter: the lookup by
// name, then by the "Extract {} from query" description, and the two forms.
#include <gtest/gtest.h>

#include "parameter_engine/engine.h"
#include "parameter_engine/extractors.h"

namespace orv::parameter_engine {
namespace {

TEST(DescribeExtractor, ShowsRulesAndStructuredPatternsFoundByNameOrDescription) {
  auto config = parse_extraction_config(R"toml(
[extractors]
city = 'regex:in "(\w+)"'
"Extract date from query" = "date:today"
"Extract path from query" = "fallback"

[extractors.path]
type = "regex"
value = "(/\\S+)"

[extractors.path.options]
group = 1
mode = "first"
)toml");
  ASSERT_TRUE(config) << config.error().chain();
  ParameterEngine engine;
  engine.config = *config;

  EXPECT_EQ(engine.describe_extractor("city"), R"x(Simple("regex:in \"(\\w+)\""))x");
  // No "date" of its own: found by its description.
  EXPECT_EQ(engine.describe_extractor("date"), R"x(Simple("date:today"))x");
  // The description is the fallback only: a name of its own wins.
  EXPECT_EQ(engine.describe_extractor("path"),
            R"x(Structured { pattern_type: "regex", value: "(/\\S+)", options: {"group":1,"mode":"first"} })x");
  EXPECT_EQ(engine.describe_extractor("Extract path from query"), R"x(Simple("fallback"))x");
  EXPECT_EQ(engine.describe_extractor("unknown"), std::nullopt);
  EXPECT_EQ(ParameterEngine().describe_extractor("city"), std::nullopt);
}

}  // namespace
}  // namespace orv::parameter_engine
