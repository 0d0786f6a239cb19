// The actions document checks: steps gathered from a document, their
// server/tool pairs and problems, the pairs against a real core file's
// catalogue, the names steps define and the live-trial count.
#include "skill_proposer/action_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {
namespace {

using nlohmann::json;
using Texts = std::vector<std::string>;

std::vector<std::string> dumps(const std::vector<json>& steps) {
  std::vector<std::string> out;
  for (const json& s : steps) out.push_back(s.dump());
  return out;
}

TEST(ActionSteps, InitialStepsThenEveryOptionByKey) {
  const json doc = json::parse(R"({
    "stopping_points": [
      {"options": {"b": {"steps": [{"n": "b1"}]}, "a": {"steps": [{"n": "a1"}, {"n": "a2"}]}}},
      {"options": {"c": {"steps": "not a list"}, "d": {}, "e": 3}},
      {"options": ["not an object"]},
      {"no_options": true},
      "not an object",
      {"options": {"z": {"steps": [{"n": "z1"}]}}}
    ],
    "initial_steps": [{"n": "i1"}, {"n": "i2"}]
  })");
  EXPECT_EQ(dumps(collect_action_steps(doc)),
            (Texts{R"({"n":"i1"})", R"({"n":"i2"})", R"({"n":"a1"})", R"({"n":"a2"})",
                   R"({"n":"b1"})", R"({"n":"z1"})"}));
  // Only stopping points; a stopping_points object gives nothing.
  EXPECT_EQ(dumps(collect_action_steps(json::parse(
                R"({"stopping_points": [{"options": {"b": {"steps": [1]}, "a": {"steps": [2]}}}]})"))),
            (Texts{"2", "1"}));
  EXPECT_TRUE(collect_action_steps(json::parse(
                  R"({"initial_steps": {"x": 1}, "stopping_points": {"options": {"a": {"steps": [1]}}}})"))
                  .empty());
  EXPECT_TRUE(collect_action_steps(json::parse(R"([{"server": "a", "tool": "b"}])")).empty());
}

TEST(ActionSteps, ServerToolPairsAndStepsThatCallNothing) {
  const json steps = json::parse(R"([
    {"server": "gmail", "tool": "send_email"},
    {"kind": "join"},
    {"server": "", "tool": "send"},
    {"prompt": "Summarise the mail"},
    {"prompt": "   ", "server": "gmail"},
    {"server": "gmail", "tool": 7},
    {"kind": "JOIN"},
    {"server": "gmail", "tool": "send_email"},
    "text step"
  ])");
  const std::vector<json> list(steps.begin(), steps.end());
  Texts problems = {"earlier"};
  EXPECT_EQ(step_server_tools(list, problems), (Texts{"gmail/send_email", "gmail/send_email"}));
  EXPECT_EQ(problems, (Texts{
                          "earlier",
                          R"(step missing server/tool: {"server":"","tool":"send"})",
                          R"(step missing server/tool: {"prompt":"   ","server":"gmail"})",
                          R"(step missing server/tool: {"server":"gmail","tool":7})",
                          R"(step missing server/tool: {"kind":"JOIN"})",
                          R"(step missing server/tool: "text step")",
                      }));
}

TEST(ActionSteps, DefinedNamesAndLiveCount) {
  Texts names = {"X"};
  step_defined_names(
      json::parse(R"({"vars": {"b": 1, "a": 2}, "capture": {"d": "$.x", "c": "$.y"}, "capture_as": "E"})"),
      names);
  step_defined_names(json::parse(R"({"vars": ["no"], "capture": "no", "capture_as": 5})"), names);
  step_defined_names(json::parse(R"({"capture_as": "a"})"), names);
  step_defined_names(json("not a step"), names);
  EXPECT_EQ(names, (Texts{"X", "a", "b", "c", "d", "E", "a"}));

  const json results = json::parse(
      R"([{"live": "ok"}, {"live": "OK"}, {"live": "ok "}, {"live": true}, {}, "ok", {"live": "ok"}])");
  const std::vector<json> list(results.begin(), results.end());
  EXPECT_EQ(count_live_ok(list), 2u);
  EXPECT_EQ(count_live_ok({}), 0u);
}

class RequiredServers : public orv::testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    add("gmail", "gmail", {});
    add("off", "off", {});
    orv::testing::exec(*db_,
                       "UPDATE mcp_servers SET active = 0 WHERE name = 'off';"
                       "INSERT INTO tools (server_id, name, enabled) SELECT id, 'send_email', 1 "
                       "FROM mcp_servers WHERE name IN ('gmail', 'off');"
                       "INSERT INTO tools (server_id, name, enabled) SELECT id, ' spaced', 1 "
                       "FROM mcp_servers WHERE name = 'gmail';"
                       "INSERT INTO tools (server_id, name, enabled) SELECT id, 'archive', 0 "
                       "FROM mcp_servers WHERE name = 'gmail';");
  }
};

TEST_F(RequiredServers, EachEntryCheckedOnceAgainstTheCatalogue) {
  const Texts entries = {
      // Only the ends of the whole entry are trimmed: the tool keeps its
      // leading space.
      "gmail/send_email", " gmail/send_email ", "gmail/ spaced ", "gmail/ send_email", "gmail/",
      "/send", "gmail",
      "", "   ", "off/send_email", "nobody/x", "gmail/archive", "gmail/missing", "gmail/",
      "a/b/c"};
  EXPECT_EQ(check_required_servers(*db_, entries),
            (Texts{
                "tool ' send_email' not found (or disabled) on server 'gmail'",
                "required_tools entry 'gmail/' is not in 'server/tool' form",
                "required_tools entry '/send' is not in 'server/tool' form",
                "required_tools entry 'gmail' is not in 'server/tool' form",
                "server 'off' is not in the catalog or is not active",
                "server 'nobody' is not in the catalog or is not active",
                "tool 'archive' not found (or disabled) on server 'gmail'",
                "tool 'missing' not found (or disabled) on server 'gmail'",
                "server 'a' is not in the catalog or is not active",
            }));
  EXPECT_TRUE(check_required_servers(*db_, {}).empty());
}

TEST_F(RequiredServers, AFailedQuestionLeavesNoProblem) {
  orv::testing::exec(*db_, "DROP TABLE tools");
  const Texts entries = {"gmail/anything", "nobody/x"};
  // The server question still answers for an unknown server; the tool
  // question of an active one fails and is skipped.
  EXPECT_EQ(check_required_servers(*db_, entries),
            (Texts{"server 'nobody' is not in the catalog or is not active"}));
}

}  // namespace
}  // namespace orv::skill_proposer
