/*
 * Checks the id listing on parsed TOML, first with an array of tables, then with an array mixing
 * tables and plain values.
 */
#include "brand/gateway_triggers.h"

#include <gtest/gtest.h>

namespace orv::brand::gateway {
namespace {

TEST(TriggerIds, StringIdsOfTablesInOrder) {
  const toml::table doc = toml::parse(R"(
[[trigger]]
id = "morning"
[[trigger]]
id = 7
[[trigger]]
name = "no id"
[[trigger]]
id = "evening"
)");
  EXPECT_EQ(trigger_ids(*doc["trigger"].as_array()), (std::vector<std::string>{"morning", "evening"}));

  // The bare string "id" is an item and not a table, so it is skipped.
  const toml::table mixed = toml::parse(R"(items = ["id", {id = "inline"}, 3, {id = true}])");
  EXPECT_EQ(trigger_ids(*mixed["items"].as_array()), (std::vector<std::string>{"inline"}));
  EXPECT_TRUE(trigger_ids(toml::array{}).empty());
}

}  // namespace
}  // namespace orv::brand::gateway
