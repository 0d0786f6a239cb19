// POST /api/intents/analyze: the request reader in front of the intent
// analysis (its object and array forms, its refusals), and the analysis's
// answer coming through unchanged.
#include "api_http/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_http/routes_pooled.h"
#include "support/api_route_call.h"
#include "support/brain_project.h"
#include "support/sql_fixture.h"

namespace orv::api_http::routes::intents {
namespace {

using Json = nlohmann::json;
using orv::testing::exec;

// Runs request bodies through the analyze route against a real database that holds a single
// keyword mapping. SetUp prepares that database and the server the mapping names, post sends one
// body through analyze_on with the fixture's pool, and the tests compare status and body. A
// request can end in the reader, with 415, 400 or 422, or go on to the analysis, whose own status
// and body then come back.
class IntentsRoute : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    // Leaves the 'cpu' row below as the sole mapping, so a test can expect exactly one match.
    exec(*db_, "DELETE FROM intent_mappings");
    ASSERT_NO_FATAL_FAILURE(add_fixture_server("monitor", {"--brain-tools"}));
    exec(*db_,
         "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) "
         "VALUES ('cpu', 'monitor', 'get_cpu', 1)");
    state_.root = dir_.path();
    state_.core_db = db_;
  }
  ApiResponse post(std::string body, bool json_type = true) {
    testing::RouteCall call{.method = "", .body = std::move(body)};
    // Without a content type the reader answers 415, even for a body that is valid.
    if (!json_type) call.content_type.reset();
    ::testing::internal::CaptureStderr();
    auto answer =
        testing::call_route(call, [&](const ApiRequest& request) { return analyze_on(state_, request, pool_); });
    ::testing::internal::GetCapturedStderr();
    return answer;
  }
  ApiState state_;
};

TEST_F(IntentsRoute, ObjectAndArrayFormsReachTheAnalysis) {
  auto object = post(R"({"query":"cpu usage","other":[1,2]})");
  ASSERT_EQ(object.status, 200) << object.body;
  EXPECT_EQ(object.content_type, "application/json");
  const Json body = Json::parse(object.body);
  EXPECT_EQ(body["data"]["query"], "cpu usage");
  ASSERT_EQ(body["data"]["matches"].size(), 1u) << object.body;
  EXPECT_EQ(body["data"]["matches"][0]["server"], "monitor");
  EXPECT_EQ(body["data"]["matches"][0]["tool"], "get_cpu");

  // The one-element array gives the query by position. The equal bodies also show that the extra
  // "other" field above left no trace in the answer.
  auto array = post(R"(["cpu usage"])");
  EXPECT_EQ(array.status, 200);
  EXPECT_EQ(array.body, object.body);

  // No mapped keyword occurs in this text. The analysis reports that as a 500, and the route
  // passes the status on as it is.
  auto none = post(R"({"query":"tell me a joke"})");
  EXPECT_EQ(none.status, 500) << none.body;
  EXPECT_EQ(Json::parse(none.body)["ok"], false);
}

TEST_F(IntentsRoute, TheReaderRefusesBodiesThatAreNoAnalyzeRequest) {
  const std::string fit = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::string body;
    int status;
    std::string starts;
  };
  // Well-formed JSON of the wrong shape gets 422, while text the parser gives up on gets 400. An
  // array with one element too many counts as the second kind: the reader stops after "cpu" and
  // finds trailing characters.
  const Case cases[] = {
      {"{}", 422, fit + "missing field `query`"},
      {R"({"text":"cpu"})", 422, fit + "missing field `query`"},
      {R"({"query":"a","query":"b"})", 422, fit + "duplicate field `query`"},
      {R"({"query":5})", 422, fit + "invalid type: integer `5`, expected a string"},
      {"[]", 422, fit + "invalid length 0, expected struct AnalyzeRequest with 1 element"},
      {R"("cpu")", 422, fit + "invalid type: string \"cpu\", expected struct AnalyzeRequest"},
      {R"(["cpu","gpu"])", 400, "Failed to parse the request body as JSON: trailing characters"},
      {"{\"query\":", 400, "Failed to parse the request body as JSON: "},
  };
  for (const Case& c : cases) {
    auto r = post(c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    EXPECT_TRUE(r.body.starts_with(c.starts)) << c.body << " -> " << r.body;
  }
  auto untyped = post(R"({"query":"cpu"})", false);
  EXPECT_EQ(untyped.status, 415);
  // An empty query is the analysis's to judge, not the reader's.
  EXPECT_NE(post(R"({"query":""})").status, 422);
}

}  // namespace
}  // namespace orv::api_http::routes::intents
