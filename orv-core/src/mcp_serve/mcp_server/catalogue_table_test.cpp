// The tool table against its readers: every row is listed at its place,
// answered by the single-tool catalogue when its row offers it, and known to
// the dispatch, so a row added or dropped reaches all of them at once.
#include "mcp_server/catalogue_table.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "mcp_server/catalogue.h"
#include "mcp_server/context.h"
#include "mcp_server/dispatch.h"
#include "mcp_server/single_tool.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

TEST(ToolTable, EveryReaderFollowsTheRows) {
  orv::testing::TempDir dir;
  orv::testing::EnvGuard env;
  env.set("ORV_PROJECT_PATH", dir.path().c_str());
  ServerContext context;

  const auto rows = tool_table();
  ASSERT_EQ(rows.size(), 29u);
  const json list = tool_definitions("v");
  ASSERT_EQ(list.size(), rows.size());
  std::set<std::string> names;
  std::set<std::string> not_single;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string name(rows[i].name);
    EXPECT_TRUE(names.insert(name).second) << name << " has two rows";
    EXPECT_EQ(list[i].at("name"), name);
    EXPECT_EQ(catalogue_tool_names()[i], rows[i].name);
    EXPECT_EQ(find_tool(name), &rows[i]);

    const json single = single_tool_reply("v", name, json(1));
    if (rows[i].single == nullptr) {
      not_single.insert(name);
      EXPECT_TRUE(single.contains("error")) << name;
    } else {
      EXPECT_EQ(single.at("result").at("tools")[0].at("name"), name);
    }

    // An empty argument object: the built handlers refuse it, the others
    // say what they wait for; none answers "no such tool".
    auto called = call_tool(json::object(), context, name, "v");
    EXPECT_TRUE(!called || called->has_value()) << name;
    if (rows[i].handler == nullptr) {
      ASSERT_FALSE(called) << name;
      EXPECT_NE(called.error().chain().find(name + " is not available in this build yet"),
                std::string::npos);
    }
  }
  EXPECT_EQ(not_single, std::set<std::string>{"qc_skills_create"});

  // Names compare exactly.
  for (std::string_view other : {"", "qc_", "QC_BRIEF", "qc_brief ", "qc_nope"}) {
    EXPECT_EQ(find_tool(other), nullptr) << "[" << other << "]";
    auto called = call_tool(json::object(), context, other, "v");
    ASSERT_TRUE(called);
    EXPECT_FALSE(called->has_value()) << "[" << other << "]";
  }
}

}  // namespace
}  // namespace orv::mcp_server
