/*
 * Runs the probe against a scripted Node server that answers, refuses or exits, and against a
 * command that does not exist. After each run it compares this process's children with those it
 * had at the start.
 */
#include "mcp_server/probe_cpu_info.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "process/children.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

TEST(ProbeCpuInfo, CallsTheToolAndEndsTheChildEitherWay) {
  testing::TempDir install;
  std::filesystem::create_directory(install.path() / ".orv");
  testing::EnvGuard env;
  env.set("ORV_PROJECT_PATH", install.path().c_str());
  const std::string server = std::string(ORV_INTEROP_DIR) + "/scripted_server.mjs";
  const json answer = {{"jsonrpc", "2.0"}, {"id", "$ID"},
                       {"result", {{"content", {{{"type", "text"}, {"text", "cpu: 8 cores"}}}}}}};
  const json refusal = {{"jsonrpc", "2.0"}, {"id", "$ID"}, {"error", {{"code", -32603}, {"message", "no sensors"}}}};
  struct Case {
    json tool_steps;
    std::optional<std::string> text;  // nothing: the error below
    std::string error;
  } cases[] = {
      {json::array({answer}), "cpu: 8 cores", ""},
      {json::array({refusal}), std::nullopt, "MCP Error -32603: no sensors"},
      {json::array({{{"$exit", 1}}}), std::nullopt, "Server closed connection"},
  };
  // A baseline rather than an empty list, so children that the test process already had do not
  // matter.
  const auto before = process::child_pids();
  for (const auto& c : cases) {
    const json options = {{"tools", {{"get_cpu_info", c.tool_steps}}}};
    auto result = probe_cpu_info("node", {server, options.dump()});
    if (c.text) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ((*result)["content"][0]["text"], *c.text);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
    }
    // Checked after failures too: a child left running on the error path would show up here.
    EXPECT_EQ(process::child_pids(), before);
  }
  // A failed start must come back as an error and leave no child behind.
  auto missing = probe_cpu_info("no-such-monitor", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(process::child_pids(), before);
}

}  // namespace
}  // namespace orv::mcp_server
