// The tool-execution context's builders and the services beside it: the
// single tool kept as typed, the skill loader's argument rule, the gateway's
// port and database path.
#include "mcp_server/context.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// Both databases are null here, so these checks cover only what the builders set themselves.
TEST(McpContext, BuildersSetTheSingleToolAsTypedAndThePortableVault) {
  auto plain = new_brain_loader(nullptr, nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->vault, "portable");
  EXPECT_FALSE(plain->tool);
  // The spaces and mixed case must survive, because the builder moves the text in without trimming
  // it or changing its case.
  auto single = new_brain_loader_cli(" QC_Brief ", nullptr, nullptr);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->tool, " QC_Brief ");
  EXPECT_EQ(single->vault, "portable");
}

TEST(McpContext, LoadingASkillNeedsANameOrAPathThenTheRegistry) {
  auto context = new_brain_loader(nullptr, nullptr);
  ASSERT_TRUE(context);
  // None of the four holds a string under either key: an empty object, a null, two members of the
  // wrong type and an array. All must give the same message, so a wrong type counts as not given.
  for (const char* arguments : {"{}", "null", R"({"skill_name":5,"file_path":null})", "[]"}) {
    auto r = load_skill(*context, json::parse(arguments));
    ASSERT_FALSE(r) << arguments;
    EXPECT_EQ(r.error().chain(), "Either skill_name or file_path must be provided") << arguments;
  }
  // An empty name still counts as given, and a name of the wrong type does no harm beside a usable
  // path. Both get past the argument check and stop at the null executor.
  for (const char* arguments : {R"({"skill_name":""})", R"({"skill_name":5,"file_path":"s.md"})"}) {
    auto r = load_skill(*context, json::parse(arguments));
    ASSERT_FALSE(r) << arguments;
    // Past the argument check: a context without a core database has no registry.
    EXPECT_EQ(r.error().chain(), "qc_load_skill needs the core database, which is not open here");
  }
  // The raw strings hold JSON escapes, so parsing turns them into a real NUL byte and a real
  // newline. This context has no database either, so the message also proves that the path check
  // runs before the registry check.
  for (const char* arguments : {R"({"file_path":"/s.md\u0000x"})", R"({"file_path":"s.md\n"})"}) {
    auto r = load_skill(*context, json::parse(arguments));
    ASSERT_FALSE(r) << arguments;
    EXPECT_EQ(r.error().chain(), "path contains a control character") << arguments;
  }
}

TEST(McpContext, GatewayPortAndDatabasePath) {
  testing::TempDir root;
  root.write(".orv/keep", "");
  testing::EnvGuard env;
  env.set("ORV_PROJECT_PATH", root.path().c_str());
  env.set("WEB_PORT", nullptr);
  EXPECT_EQ(gateway_port(), 8765);
  root.write("MCP-servers/orv-console/.env", "WEB_PORT=9123\n");
  // The same process sees the port change from 8765 to 9123 once the .env file exists, so the port
  // must be worked out on each call and not remembered.
  EXPECT_EQ(gateway_port(), 9123);

  EXPECT_EQ(gateway_db_path(std::filesystem::path("/nowhere/g.db")), "/nowhere/g.db");
  EXPECT_EQ(gateway_db_path(std::nullopt), root.path() / "MCP-servers" / "orv-console" / "gateway.db");
  // Asking for the path must leave the disk untouched.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "MCP-servers" / "orv-console" / "gateway.db"));
}

}  // namespace
}  // namespace orv::mcp_server
