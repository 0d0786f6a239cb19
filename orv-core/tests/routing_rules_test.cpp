// The routing-rule commands run through the built orv-core in a project
// folder of their own: rules generated from a stored tool schema, the rule
// report and its check, and id mappings learnt from the fixture server's
// discovery tools through the pool and the audited call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "db/routing_records.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using nlohmann::json;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

class RoutingRulesCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
  }
  // Registers a stdio server and stores `tools` as its catalogue.
  void add_server(const std::string& name, const std::vector<std::string>& args,
                  const std::vector<records::Tool>& tools) {
    auto id = db_->upsert_server(name, db::MCPConnectionType::STDIO{"node", args}, std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
    ASSERT_TRUE(db_->replace_server_tools(*id, tools));
  }
  RunResult run(const std::vector<std::string>& args) { return run_orv(args, in_project(dir_.path())); }

  TempDir dir_;
  db::DatabasePtr db_;
};

TEST_F(RoutingRulesCommands, AutoGenerateRulesStoresOneRulePerToolAndASecondRunReplacesIt) {
  add_server("weather", {"x.js"},
             {records::Tool{"get_forecast", "Forecast for a city",
                            json::parse(R"({"type":"object","properties":{"city":{"type":"string"}},
                                            "required":["city"]})")}});
  exec(*db_, "DELETE FROM parameter_rules");
  for (int round = 0; round < 2; ++round) {
    RunResult r = run({"auto-generate-rules", "weather"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\U0001F527 Starting KISS Phase 3: Auto-Generation from Schemas\n"
                         "\U0001F527 Generating rules for server: weather\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\u2705 Generated rule for weather::get_forecast (1 fields, 5 patterns)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\u2705 Successfully auto-generated 1 parameter rules\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\U0001F389 KISS Phase 3 Complete! Auto-generation is working.\n"))
        << r.out;
    EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM parameter_rules"), "1");
  }
  EXPECT_EQ(one(*db_, "SELECT tool_signature || ' ' || required_fields FROM parameter_rules"),
            "weather::get_forecast [\"city\"]");
}

TEST_F(RoutingRulesCommands, AutoGenerateRulesForAnUnknownServerStoresNothingAndSucceeds) {
  RunResult r = run({"auto-generate-rules", "nosuch"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\u26A0\uFE0F No tools found for server 'nosuch'\n"
                       "\u2705 Successfully auto-generated 0 parameter rules\n"),
            std::string::npos)
      << r.out;
}

TEST_F(RoutingRulesCommands, TheRuleTestAsksEachRuleUnderItsOwnServerAndTool) {
  add_server("weather", {"x.js"},
             {records::Tool{"get_forecast", std::nullopt,
                            json::parse(R"({"type":"object","properties":{"city":{"type":"string"}}})")},
              records::Tool{"broken", std::nullopt, json::object()}});
  exec(*db_, "UPDATE tools SET input_schema = '{not json' WHERE name = 'broken'");
  exec(*db_, "DELETE FROM parameter_rules");
  RunResult r = run({"auto-generate-rules", "weather", "--test", "--verbose"});
  ASSERT_EQ(r.code, 0) << r.err;
  // --verbose switched the engine's trace on, which shows the rule was
  // looked up under its own signature, not under a stand-in tool.
  EXPECT_NE(r.err.find("Rule found for weather::get_forecast\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Rule found for weather::broken\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("No rule found"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\u26A0\uFE0F Invalid schema for weather::broken, using default\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\u2705 Successfully auto-generated 2 parameter rules\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n\U0001F9EA Testing generated rules...\n"
                       "\U0001F9EA Testing auto-generated parameter rules...\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\u2705 Rule test passed: weather::get_forecast\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\U0001F9EA Test Results: 2 passed, 0 failed\n"
                       "\u2705 All generated rules tested successfully\n"),
            std::string::npos)
      << r.out;
}

TEST_F(RoutingRulesCommands, TheRuleTestTriesFiveRulesAndCountsAnUnreadableOne) {
  exec(*db_, "DELETE FROM parameter_rules");
  for (int i = 0; i < 6; ++i) {
    const std::string s = std::to_string(i);
    // The first stored rule holds generators that no rule reads.
    const std::string generators = i == 0 ? "'[1]'" : "'{}'";
    exec(*db_,
         "INSERT INTO parameter_rules (server_name, tool_name, tool_signature, required_fields, "
         "field_generators, patterns) VALUES ('s" + s + "', 't', 's" + s + "::t', '[]', " +
             generators + ", '[]')");
  }
  RunResult r = run({"auto-generate-rules", "none", "--test"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\u274C Failed to parse rule: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\U0001F9EA Test Results: 4 passed, 1 failed\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("s5::t"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "\u274C Rule testing failed: 1 rule tests failed\n");
  EXPECT_TRUE(r.out.ends_with("\n\U0001F389 KISS Phase 3 Complete! Auto-generation is working.\n"));
}

TEST_F(RoutingRulesCommands, MigrateRulesVerifyPassesOnAFilledTableAndEndsWithOneOnAnEmptyOne) {
  exec(*db_, "DELETE FROM parameter_rules");
  RunResult empty = run({"migrate-rules", "--verify"});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "\u274C Migration verification failed!\n");
  EXPECT_EQ(empty.out,
            "\U0001F680 Starting KISS Phase 2: Parameter Rules Migration\n"
            "\u2139\uFE0F Migration already completed. Database contains parameter rules.\n"
            "\U0001F4CA Use 'orv-core migrate-rules --verify' to check database integrity.\n"
            "\U0001F4CA Database contains: 0 parameter rules\n"
            "\n\U0001F50D Running migration verification...\n"
            "\U0001F50D Verifying database integrity...\n"
            "\U0001F4CA Database contains: 0 parameter rules\n"
            "\u274C Database appears empty - migration may have failed\n");

  RunResult plain = run({"migrate-rules"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_TRUE(plain.out.ends_with(
      "\U0001F4CA Database contains: 0 parameter rules\n"
      "\n\u2705 KISS Phase 2 Complete! Database is ready for production use.\n"
      "\U0001F4A1 Next: Run Phase 3 (auto-generation) when adding new MCP servers\n"))
      << plain.out;

  exec(*db_,
       "INSERT INTO parameter_rules (server_name, tool_name, tool_signature, required_fields, "
       "field_generators, patterns) VALUES ('mcp-monitor', 't', 'mcp-monitor::t', '[]', '{}', '[]')");
  RunResult filled = run({"migrate-rules", "--verify", "--performance-test"});
  EXPECT_EQ(filled.code, 0) << filled.err;
  EXPECT_EQ(filled.err, "");
  const std::vector<std::string> in_order = {
      "\U0001F4CA Database contains: 1 parameter rules\n\n\U0001F50D Running migration verification",
      "\u2705 Database contains parameter rules\n",
      "\n\u26A1 Running performance comparison...\n\u26A1 Performance test: Database loading performance\n"
      "\U0001F4CA Database Performance Results:\n   All rules:       ",
      " (1 rules)\n   Server-specific: ",
      " (1 rules)\n\U0001F680 Server-specific improvement: ",
      "%\n\U0001F4CA Memory reduction: 0.0%\n",
      "\n\u2705 KISS Phase 2 Complete!",
  };
  std::size_t at = 0;
  for (const std::string& piece : in_order) {
    const std::size_t found = filled.out.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << filled.out;
    at = found + piece.size();
  }
}

TEST_F(RoutingRulesCommands, SyncMappingsLearnsTheProjectsOfTheFirstDiscoveryTool) {
  add_server("demo", {kFixture, "--discovery"},
             {records::Tool{"echo", std::nullopt, json::object()},
              records::Tool{"list_users", std::nullopt, json::object()},
              records::Tool{"list_projects", std::nullopt, json::object()}});
  exec(*db_, "INSERT INTO id_mappings (server_name, entity_type, name, mapped_id) VALUES "
             "('demo', 'channels', 'general', 'c9')");
  RunResult r = run({"sync-mappings", "demo", "--verbose"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "\U0001F50D Auto-discovering mappings for server: demo\n"
            "\u2705 Discovered 2 mappings for demo\n"
            "\n\U0001F4CB Discovered mappings:\n"
            "   channels::general \u2192 c9\n"
            "   projects::Alpha \u2192 p1\n"
            "   projects::Beta \u2192 p2\n");
  // --verbose switched the trace on: list_projects was asked first and ended it.
  EXPECT_NE(r.err.find("   Trying tool: list_projects\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("list_users"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\u2705 Auto-discovered 2 mappings via list_projects\n"), std::string::npos);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_session_calls WHERE tool_name = 'list_projects'"), "1");
}

TEST_F(RoutingRulesCommands, SyncMappingsWithoutDiscoveryToolsReportsNothingLearnt) {
  add_server("plain", {kFixture}, {records::Tool{"echo", std::nullopt, json::object()}});
  RunResult r = run({"sync-mappings", "plain"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "\U0001F50D Auto-discovering mappings for server: plain\n"
            "\u26A0\uFE0F  No mappings discovered for plain\n"
            "   The server may not have discovery tools, or mappings will be learned from usage.\n");
  EXPECT_EQ(r.err, "");

  ASSERT_TRUE(db::add_intent_mapping(*db_, "say it", "plain", "echo", 5));
  ASSERT_TRUE(db::add_intent_mapping(*db_, "repeat", "plain", "echo", 5));
  RunResult with_intents = run({"sync-mappings", "plain"});
  EXPECT_EQ(with_intents.code, 0) << with_intents.err;
  EXPECT_EQ(with_intents.out,
            "\U0001F50D Auto-discovering mappings for server: plain\n"
            "\u2139\uFE0F  No ID mappings discovered via auto-discovery for plain\n"
            "   This server uses static intent mappings (2 configured).\n"
            "   ID mappings will be learned automatically from API responses during usage.\n");

  // A discovery tool on a server that cannot be reached ends the verb.
  exec(*db_, "INSERT INTO mcp_servers (name, command, args, connection_type) VALUES ('gone', "
             "'/nonexistent/prog', '[]', 'stdio')");
  exec(*db_, "INSERT INTO tools (server_id, name, input_schema) SELECT id, 'list_projects', '{}' "
             "FROM mcp_servers WHERE name = 'gone'");
  RunResult gone = run({"sync-mappings", "gone"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_TRUE(gone.err.starts_with("Error: Auto-discovery failed: Connection failed: ")) << gone.err;

  RunResult unknown = run({"sync-mappings", "nosuch"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, "Error: Server 'nosuch' not found\n");
  EXPECT_EQ(unknown.out, "");
}

}  // namespace
}  // namespace orv::testing
