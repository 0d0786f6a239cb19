// The channel-turns route called directly on a real gateway.db (the
// console's own schema, full-text table and triggers included) in a
// temporary project.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_http/api.h"
#include "api_http/routes.h"
#include "support/api_route_call.h"
#include "support/gateway_fixture.h"
#include "support/temp_dir.h"

namespace orv::api_http::routes::channels {
namespace {

using json = nlohmann::json;

struct MessageRow {
  std::int64_t id = 0;
  std::string conversation_id;
  std::string role;
  std::string content;
  std::optional<std::string> principal_id;
};

class ChannelTurns : public ::testing::Test {
 protected:
  void SetUp() override { state_.root = dir_.path(); }

  std::filesystem::path make_gateway() { return gateway_ = testing::make_gateway_db(dir_.path()); }

  ApiResponse post(std::string body) {
    return testing::call_route({.body = std::move(body)},
                               [&](const ApiRequest& request) { return record_turn_handler(state_, request); });
  }
  ApiResponse post(const json& body) { return post(body.dump()); }

  static json turn(std::string surface = "slack", std::string role = "user") {
    return {{"principal_id", "principal:person:ada"}, {"surface", std::move(surface)},
            {"role", std::move(role)}, {"content", "hello there"}};
  }

  std::vector<MessageRow> messages() {
    std::vector<MessageRow> out;
    auto conn = testing::open_gateway(gateway_);
    auto st = conn.prepare(
        "SELECT id, conversation_id, role, content, principal_id FROM gateway_messages ORDER BY id");
    EXPECT_TRUE(st) << st.error().chain();
    if (!st) return out;
    for (auto row = st->step(); row && *row; row = st->step())
      out.push_back({st->column_int(0), st->column_text(1), st->column_text(2), st->column_text(3),
                     st->column_optional_text(4)});
    return out;
  }

  // id|source|principal_id of every conversation.
  std::vector<std::string> conversations() {
    std::vector<std::string> out;
    auto conn = testing::open_gateway(gateway_);
    auto st = conn.prepare(
        "SELECT id || '|' || ifnull(source, '-') || '|' || ifnull(principal_id, '-') FROM "
        "gateway_conversations ORDER BY id");
    EXPECT_TRUE(st) << st.error().chain();
    if (!st) return out;
    for (auto row = st->step(); row && *row; row = st->step()) out.push_back(st->column_text(0));
    return out;
  }

  testing::TempDir dir_;
  std::filesystem::path gateway_;
  ApiState state_;
};

TEST_F(ChannelTurns, RecordsTheTurnAndAnswersItsIds) {
  make_gateway();
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  json body = turn("telegram", "assistant");
  body["conversation_id"] = "conv-7";
  body["surface_external_id"] = "tg-123";
  body["occurred_at"] = "not a date";
  const auto r = post(body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.content_type, "application/json");

  const auto rows = messages();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].conversation_id, "conv-7");
  EXPECT_EQ(rows[0].role, "assistant");
  EXPECT_EQ(rows[0].content, "hello there");
  EXPECT_EQ(rows[0].principal_id, "principal:person:ada");
  EXPECT_EQ(conversations(), (std::vector<std::string>{"conv-7|telegram|principal:person:ada"}));
  // The gateway's triggers kept its full-text table in step.
  EXPECT_EQ(testing::gateway_fts_rowids(gateway_, "hello"), std::vector<std::int64_t>{rows[0].id});

  const json answer = json::parse(r.body);
  const json data = answer.at("data");
  EXPECT_GE(data.at("recorded_at_ms").get<std::int64_t>(), before);
  const std::string expected = R"({"data":{"conversation_id":"conv-7","gateway_message_id":)" +
                               std::to_string(rows[0].id) + R"(,"principal_id":"principal:person:ada","recorded_at_ms":)" +
                               std::to_string(data.at("recorded_at_ms").get<std::int64_t>()) + R"(},"ok":true})";
  EXPECT_EQ(r.body, expected);
}

TEST_F(ChannelTurns, AbsentNullOrEmptyConversationIsTheSurfacesDefault) {
  make_gateway();
  const std::vector<std::pair<std::string, std::optional<json>>> cases = {
      {"absent", std::nullopt}, {"null", json(nullptr)}, {"empty", json("")}};
  for (const auto& [name, conversation] : cases) {
    json body = turn();
    if (conversation) body["conversation_id"] = *conversation;
    const auto r = post(body);
    ASSERT_EQ(r.status, 200) << name << ": " << r.body;
    EXPECT_EQ(json::parse(r.body)["data"]["conversation_id"], "workbench:surface:slack") << name;
  }
  EXPECT_EQ(conversations(), (std::vector<std::string>{"workbench:surface:slack|slack|principal:person:ada"}));
  EXPECT_EQ(messages().size(), 3u);
}

TEST_F(ChannelTurns, ANewConversationKeepsItsFirstPrincipalAndSource) {
  make_gateway();
  json first = turn("discord");
  first["conversation_id"] = "shared";
  json second = turn("web", "tool");
  second["conversation_id"] = "shared";
  second["principal_id"] = "principal:person:bob";
  const auto a = post(first);
  const auto b = post(second);
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(json::parse(b.body)["data"]["principal_id"], "principal:person:bob");
  EXPECT_EQ(conversations(), (std::vector<std::string>{"shared|discord|principal:person:ada"}));
  const auto rows = messages();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].principal_id, "principal:person:ada");
  EXPECT_EQ(rows[1].principal_id, "principal:person:bob");
  EXPECT_EQ(json::parse(b.body)["data"]["gateway_message_id"], rows[1].id);
}

TEST_F(ChannelTurns, ContentIsStoredAsSentLessItsNulCharacters) {
  make_gateway();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  \t ", "  \t "},
      {std::string("a\0b\0", 4), "ab"},
      {std::string("\0\0", 2), ""},
  };
  for (const auto& [sent, stored] : cases) {
    json body = turn();
    body["content"] = sent;
    const auto r = post(body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(messages().back().content, stored);
  }
}

TEST_F(ChannelTurns, Refusals) {
  make_gateway();
  struct Case {
    json body;
    int status;
    std::string error;
  };
  json no_principal = turn();
  no_principal["principal_id"] = "";
  json no_content = turn();
  no_content["content"] = "";
  const std::vector<Case> cases = {
      {turn("Slack"), 400, "unknown surface: Slack"},
      {turn("Slack", "User"), 400, "unknown surface: Slack"},
      {turn("slack", "User"), 400, "unknown role: User"},
      {no_principal, 400, "record_turn: principal_id is required"},
      {no_content, 400, "record_turn: content cannot be empty"},
  };
  for (const auto& c : cases) {
    const auto r = post(c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.body, json({{"error", c.error}, {"ok", false}}).dump()) << c.body.dump();
  }
  // The body reader refuses before the route looks at anything.
  json no_surface = turn();
  no_surface.erase("surface");
  json null_surface = turn();
  null_surface["surface"] = nullptr;
  for (const auto& body : {no_surface, null_surface}) {
    const auto r = post(body);
    EXPECT_EQ(r.status, 422) << body.dump() << " -> " << r.body;
  }
  EXPECT_NE(post(no_surface).body.find("missing field `surface`"), std::string::npos);
  EXPECT_NE(post(std::string(R"({"principal_id":"p","principal_id":"q"})")).body.find("duplicate field `principal_id`"),
            std::string::npos);
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(conversations().empty());
}

TEST_F(ChannelTurns, WithoutGatewayDbAnswers503BeforeCheckingTheTurn) {
  json body = turn();
  body["principal_id"] = "";
  const auto r = post(body);
  EXPECT_EQ(r.status, 503);
  const std::string path = (dir_.path() / "MCP-servers" / "orv-console" / "gateway.db").string();
  EXPECT_EQ(r.body, json({{"error", "gateway.db not found at " + path}, {"ok", false}}).dump());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ChannelTurns, AFailedInsertIsTheDatabaseError) {
  make_gateway();
  testing::drop_gateway_object(gateway_, "trigger", "gateway_messages_fts_ai");
  testing::drop_gateway_object(gateway_, "table", "gateway_messages");
  const auto r = post(turn());
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find("no such table: gateway_messages"), std::string::npos) << r.body;
  // The conversation statement ran on its own and stays.
  EXPECT_EQ(conversations(), (std::vector<std::string>{"workbench:surface:slack|slack|principal:person:ada"}));
}

// SQLite reads a file only at its first statement: a file that is not a
// database fails the insert; a folder in its place fails the opening.
TEST_F(ChannelTurns, AGatewayDbThatCannotBeUsed) {
  dir_.write("MCP-servers/orv-console/gateway.db", "this is not a database, not at all, no............");
  const auto not_db = post(turn());
  EXPECT_EQ(not_db.status, 400);
  EXPECT_EQ(not_db.body, R"({"error":"file is not a database","ok":false})");

  std::filesystem::remove(testing::gateway_db_under(dir_.path()));
  std::filesystem::create_directories(testing::gateway_db_under(dir_.path()));
  const auto folder = post(turn());
  EXPECT_EQ(folder.status, 500);
  EXPECT_NE(folder.body.find(R"({"error":"open gateway.db: )"), std::string::npos) << folder.body;
}

}  // namespace
}  // namespace orv::api_http::routes::channels
