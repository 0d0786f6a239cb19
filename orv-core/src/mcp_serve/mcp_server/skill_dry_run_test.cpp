// The console skill's dry run: the notes of the gateway's replies as a
// table, then the exchange itself against the loopback gateway stand-in.
#include "mcp_server/skill_dry_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/free_port.h"
#include "support/gateway_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(DryRunNote, EachReplyGivesItsNote) {
  const std::string nothing =
      "DRY RUN PRODUCED NOTHING \u2014 this skill would deliver an empty message on its schedule. The "
      "cron is armed as requested; fix the prompt or the tools before it fires.";
  struct Case {
    long status;
    std::string body;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {401, "{}", "dry run could not be completed (gateway 401 Unauthorized)"},
      {503, "", "dry run could not be completed (gateway 503 Service Unavailable)"},
      {599, "{}", "dry run could not be completed (gateway 599 <unknown status code>)"},
      {302, "{}", "dry run could not be completed (gateway 302 Found)"},
      {200, "not json", std::nullopt},
      {200, R"({"error":"no such skill","response":"hi"})", "dry run refused: no such skill"},
      {200, R"({"error":5,"response":"ok"})", "dry run OK \u2014 2 chars, 0 tool call(s). Preview:\nok"},
      {204, R"({"response":"ok","toolsCalled":[1,{},"x"]})",
       "dry run OK \u2014 2 chars, 3 tool call(s). Preview:\nok"},
      {200, R"({"response":"ok","toolsCalled":3})", "dry run OK \u2014 2 chars, 0 tool call(s). Preview:\nok"},
      {200, R"({"response":"  x  "})", "dry run OK \u2014 5 chars, 0 tool call(s). Preview:\n  x  "},
      {200, R"({"response":"   ","toolsCalled":[1,2]})", nothing},
      {200, R"({"response":"\n\u3000"})", nothing},
      {200, R"({"toolsCalled":[1]})", nothing},
      {200, R"({"response":7})", nothing},
      {200, "[1,2]", nothing},
  };
  for (const Case& c : cases) EXPECT_EQ(dry_run_note(c.status, c.body), c.note) << c.status << " " << c.body;
}

TEST(DryRunNote, ThePreviewKeepsFourHundredCharacters) {
  const auto reply = [](const std::string& text) { return json{{"response", text}}.dump(); };
  const std::string head = "dry run OK \u2014 ";
  EXPECT_EQ(dry_run_note(200, reply(repeat("a", 400))),
            head + "400 chars, 0 tool call(s). Preview:\n" + repeat("a", 400));
  EXPECT_EQ(dry_run_note(200, reply(repeat("a", 401))),
            head + "401 chars, 0 tool call(s). Preview:\n" + repeat("a", 400) + "\u2026");
  // Characters, not bytes: a cut never splits one.
  EXPECT_EQ(dry_run_note(200, reply(repeat("\u00e9", 401))),
            head + "401 chars, 0 tool call(s). Preview:\n" + repeat("\u00e9", 400) + "\u2026");
}

class DryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("GATEWAY_BASE_URL", nullptr);
    env_.set("ORV_GATEWAY_URL", gateway_.base_url().c_str());
    env_.set("ORV_GATEWAY_SCHEDULER_SECRET", nullptr);
    env_.set("ORV_SKILL_DRYRUN_TIMEOUT_SECS", nullptr);
  }
  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  orv::testing::GatewayStandin gateway_;
};

TEST_F(DryRun, PostsTheSkillWithTheSecretWhenOneIsSet) {
  gateway_.answer("/chat/skill-fire",
                  orv::testing::GatewayAnswer::with(R"({"response":"done","toolsCalled":[{}]})"));
  for (const char* secret : {static_cast<const char*>(nullptr), "", "s3cret"}) {
    env_.set("ORV_GATEWAY_SCHEDULER_SECRET", secret);
    EXPECT_EQ(skill_dry_run("workbench:skill-console:daily-digest", 7),
              "dry run OK \u2014 4 chars, 1 tool call(s). Preview:\ndone");
  }
  const auto seen = gateway_.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/chat/skill-fire");
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(json::parse(r.body),
              json::parse(R"({"conversationId":"workbench:skill-console:daily-digest","dryRun":true,"skillId":7})"));
  }
  EXPECT_EQ(seen[0].secret, std::nullopt);
  EXPECT_EQ(seen[1].secret, std::nullopt);
  EXPECT_EQ(seen[2].secret, "s3cret");
}

TEST_F(DryRun, NoNoteWhenTheGatewayIsDownOrTooSlow) {
  const std::string down = "http://127.0.0.1:" + std::to_string(orv::testing::free_loopback_port());
  env_.set("ORV_GATEWAY_URL", down.c_str());
  EXPECT_EQ(skill_dry_run("workbench:skill-console:x", 1), std::nullopt);

  env_.set("ORV_GATEWAY_URL", gateway_.base_url().c_str());
  gateway_.stall("/chat/skill-fire");
  env_.set("ORV_SKILL_DRYRUN_TIMEOUT_SECS", "+1");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(skill_dry_run("workbench:skill-console:x", 1), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace orv::mcp_server
