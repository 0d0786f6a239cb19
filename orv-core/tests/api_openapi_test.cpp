// GET /openapi.json on the running daemon: the same bytes whatever the
// request carries (a token or none, a wrong one, a query string, a body),
// one Content-Type, and the version that /health gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/api_daemon.h"

namespace orv {
namespace {

using testing::ApiDaemon;
using testing::ApiReply;

TEST(ApiOpenapi, ServedTheSameToEveryRequestWithTheHealthVersion) {
  ApiDaemon d;
  ASSERT_TRUE(d.wait_listening()) << d.stderr_text();

  struct Case {
    const char* name;
    ApiReply reply;
  };
  const std::vector<Case> cases = {
      {"token", d.get("/openapi.json")},
      {"no token", d.get("/openapi.json", {}, ApiDaemon::kNoToken)},
      {"wrong token", d.get("/openapi.json", {{"Authorization", "Bearer not-the-token"}}, ApiDaemon::kNoToken)},
      {"query", d.get("/openapi.json?format=yaml&x=1", {}, ApiDaemon::kNoToken)},
      {"body", d.send("GET", "/openapi.json", R"({"paths": {}})", {}, ApiDaemon::kNoToken)},
  };
  const std::string& first = cases.front().reply.body;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.status, 200) << c.reply.error;
    EXPECT_EQ(c.reply.body, first);
    EXPECT_EQ(c.reply.headers.count("Content-Type"), 1u);
    EXPECT_EQ(c.reply.header("Content-Type"), "application/json");
  }

  const nlohmann::json document = nlohmann::json::parse(first, nullptr, false);
  ASSERT_TRUE(document.is_object()) << first.substr(0, 200);
  EXPECT_EQ(document["openapi"], "3.1.0");
  EXPECT_EQ(first.substr(0, 4), "{\n  ");
  EXPECT_EQ(first.back(), '}');
  EXPECT_EQ(document.dump(2), first);

  ApiReply health = d.get("/health", {}, ApiDaemon::kNoToken);
  ASSERT_EQ(health.status, 200) << health.error;
  ASSERT_TRUE(health.json()["version"].is_string()) << health.body;
  EXPECT_EQ(document["info"]["version"], health.json()["version"]);
}

}  // namespace
}  // namespace orv
