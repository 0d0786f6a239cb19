// POST /api/brain/execute over a real core file with the fixture MCP server
// registered and no language model: the loader's answer for a mapped and an
// unmatched sentence, the query echoed as sent, the body reader's forms and
// refusals, and a failing loader.
#include "api_http/routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_http/routes_pooled.h"
#include "brain_loader/loader.h"
#include "support/api_route_call.h"
#include "support/brain_project.h"
#include "support/sql_fixture.h"

namespace orv::api_http::routes::brain {
namespace {

using Json = nlohmann::json;
using orv::testing::exec;

class BrainRoute : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    for (const char* name : {"ORV_BRAIN_MEMORY_ACTIVE_SCOPE", "ORV_BRAIN_MEMORY_ACTIVE_PROJECT", "ORV_MEMORY_ROOT",
                             "ORT_DYLIB_PATH", "ORV_WORKER_SOCKET_SEARCH"})
      env_.set(name, nullptr);
    env_.set("ORV_AUTO_UPDATE", "off");
    exec(*db_, "DELETE FROM intent_mappings");
    const auto answers = dir_.path() / "answers.json";
    std::ofstream(answers) << Json{{"get_cpu", "CPU usage: 12%"}}.dump();
    ASSERT_NO_FATAL_FAILURE(add_fixture_server("monitor", {"--brain-tools", "--answers", answers.string()}));
    exec(*db_,
         "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) "
         "VALUES ('cpu', 'monitor', 'get_cpu', 1)");
    state_.root = dir_.path();
    state_.core_db = db_;
  }

  ApiResponse post(std::string body) {
    ::testing::internal::CaptureStderr();
    auto answer = testing::call_route({.method = "", .body = std::move(body)},
                                      [&](const ApiRequest& request) { return execute_on(state_, request, pool_); });
    ::testing::internal::GetCapturedStderr();
    return answer;
  }
  Json data(const ApiResponse& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    const Json body = Json::parse(r.body);
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body.size(), 2u) << r.body;
    return body["data"];
  }

  ApiState state_;
};

TEST_F(BrainRoute, TheLoaderAnswersTheSentence) {
  const Json mapped = data(post(R"({"query":"cpu usage","clean":true})"));
  EXPECT_EQ(mapped["query"], "cpu usage");
  EXPECT_NE(mapped["response"].get<std::string>().find("CPU usage: 12%"), std::string::npos) << mapped.dump();

  const Json plain = data(post(R"({"query":"cpu usage","memory_active_scope":"","memory_active_project":null})"));
  EXPECT_TRUE(plain["response"].get<std::string>().starts_with("📋 **monitor::get_cpu** (")) << plain.dump();

  const Json unmatched = data(post(R"({"query":"  tell me a joke  ","unknown":{"x":1}})"));
  EXPECT_EQ(unmatched["query"], "  tell me a joke  ");
  EXPECT_TRUE(unmatched["response"].get<std::string>().starts_with("No intent found for query")) << unmatched.dump();
  EXPECT_EQ(unmatched.size(), 2u);

  // The array form in declared order: query, clean, scope, project.
  const Json array = data(post(R"(["cpu usage", true, null, "proj"])"));
  EXPECT_NE(array["response"].get<std::string>().find("CPU usage: 12%"), std::string::npos);
  EXPECT_EQ(data(post(R"(["tell me a joke"])"))["query"], "tell me a joke");
}

TEST_F(BrainRoute, BodiesTheReaderRefusesNeverReachTheLoader) {
  struct Case {
    std::string body;
    int status;
    std::string text;
  };
  const std::string prefix = "Failed to deserialize the JSON body into the target type: ";
  const Case cases[] = {
      {R"({"clean":true})", 422, prefix + "missing field `query`"},
      {R"({"query":"a","query":"b"})", 422, prefix + "duplicate field `query`"},
      {"[]", 422, prefix + "invalid length 0, expected struct ExecuteRequest with 4 elements"},
      {R"({"query":"cpu","clean":"yes"})", 422, prefix + "invalid type: string \"yes\", expected a boolean"},
      {"true", 422, prefix + "invalid type: boolean `true`, expected struct ExecuteRequest"},
      {R"(["cpu",false,null,null,5])", 400, "Failed to parse the request body as JSON: trailing characters"},
  };
  for (const Case& c : cases) {
    auto r = post(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_TRUE(r.body.starts_with(c.text)) << c.body << " -> " << r.body;
  }
  EXPECT_TRUE(arrived().empty());
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM conversation_sessions"), "0");
}

TEST_F(BrainRoute, ALoaderFailureAnswers500WithItsOuterMessage) {
  exec(*db_, "DROP TABLE conversation_sessions");
  auto r = post(R"({"query":"cpu usage"})");
  ASSERT_EQ(r.status, 500) << r.body;
  // The same sentence on a loader of the test's own fails the same way.
  ::testing::internal::CaptureStderr();
  auto direct = brain_loader::BrainLoader::new_(db_, dir_.path(), pool_)->process_query("cpu usage", {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(direct);
  EXPECT_EQ(r.body, Json({{"error", direct.error().message()}, {"ok", false}}).dump());
}

}  // namespace
}  // namespace orv::api_http::routes::brain
