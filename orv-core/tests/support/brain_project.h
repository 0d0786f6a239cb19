// The fixture of the brain loader's tests that run MCP servers: the project
// of core_project.h with the conversation scope and the phone gate unset (so
// no sentence is scoped or sent on from the developer's own environment), a
// connection pool of the test's own, released after each test, and the
// registration of the fixture server (tests/interop/fixture_server.mjs over
// `node`) with the tools a test lists.
//
// The loader reads the environment and the stored servers when it is built,
// so a fixture sets its own variables and registers its servers first, then
// calls open_loader():
//   ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
//   ASSERT_NO_FATAL_FAILURE(add_fixture_server("weather", {"--brain-tools"}, tools));
//   open_loader();
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brain_loader/loader.h"
#include "connection_pool/pool.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "support/core_project.h"
#include "support/sql_fixture.h"

namespace orv::testing {

inline const std::string kFixtureServer = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

class BrainProjectTest : public CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    for (const char* name : {"ORV_CONVERSATION_SCOPE", "ORV_PHONE_GATE_URL", "ORV_PHONE_GATE_TOKEN"})
      env_.set(name, nullptr);
    pool_ = connection_pool::ConnectionPool::new_(db_);
  }
  // The servers the tests started end with the test, not with the process.
  void TearDown() override {
    if (pool_) pool_->release_all();
    CoreProjectTest::TearDown();
  }

  // `loader_` over the core file, the project folder and the test's pool.
  void open_loader() { loader_ = brain_loader::BrainLoader::new_(db_, dir_.path(), pool_); }

  // A tool's input schema: an object of these properties, of which `required`
  // must be given.
  static nlohmann::json obj(nlohmann::json properties, std::vector<std::string> required = {}) {
    nlohmann::json schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = required;
    return schema;
  }

  // Registers `name` as the stdio server `connection` with `tools` stored as
  // its listing (none: nothing stored) and, when given, its session_config
  // column as is. Use under ASSERT_NO_FATAL_FAILURE.
  void add_server(const std::string& name, const db::MCPConnectionType::STDIO& connection,
                  const std::vector<records::Tool>& tools = {},
                  std::optional<std::string_view> session_config = std::nullopt) {
    auto id = db_->upsert_server(name, db::MCPConnectionType(connection), std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
    if (!tools.empty()) {
      ASSERT_TRUE(db_->replace_server_tools(*id, tools));
    }
    if (session_config) set_session_config(*id, *session_config);
  }
  // The same for the fixture server started with `options`.
  void add_fixture_server(const std::string& name, std::vector<std::string> options,
                          const std::vector<records::Tool>& tools = {},
                          std::optional<std::string_view> session_config = std::nullopt) {
    options.insert(options.begin(), kFixtureServer);
    add_server(name, {"node", std::move(options)}, tools, session_config);
  }

  // The server row's session_config column, written as is (also text that
  // is not JSON).
  void set_session_config(std::int64_t server_id, std::string_view config) {
    std::string quoted = "'";
    for (char c : config) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    exec(*db_, "UPDATE mcp_servers SET session_config = " + quoted + "' WHERE id = " + std::to_string(server_id));
  }

  // The fixture server notes every call it answers, one JSON line each, in
  // the file that ORV_FIXTURE_CALL_LOG names; log_fixture_calls() names
  // log_path() for the servers started from then on.
  std::filesystem::path log_path() const { return dir_.path() / "calls.log"; }
  void log_fixture_calls() { env_.set("ORV_FIXTURE_CALL_LOG", log_path().c_str()); }
  // The calls that reached a fixture server, in order.
  std::vector<nlohmann::json> arrived() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  connection_pool::ConnectionPoolPtr pool_;
  std::shared_ptr<brain_loader::BrainLoader> loader_;
};

}  // namespace orv::testing
