// The skill manifest: what of a model's answer is taken, the request sent
// to a stand-in model, and the switch that keeps the model out.
#include "skill_proposer/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {
namespace {

// Each answer is checked against the cleaned manifest it should give, or against refusal. The
// first one shows most of the cleaning: prose around the object is ignored, the name becomes a
// slug cut to four words, and the description loses its blanks and its full stop.
TEST(Manifest, WhatOfTheAnswerIsTaken) {
  // In the refused cases the three texts are placeholders that are never compared.
  const struct {
    const char* answer;
    bool accepted;
    const char* name;
    const char* description;
    const char* body;
  } cases[] = {
      {R"(Sure! {"name":" Weekly Report Sender For Bob ","description":"  Sends it. ","body":"  Two lines. "} Enjoy.)",
       true, "weekly-report-sender-for", "Sends it", "Two lines."},
      {R"({"name":"inbox-digest","description":"Lists new mail...."})", true, "inbox-digest", "Lists new mail", ""},
      {R"({"name":"x","description":"Abcde","body":7})", true, "x", "Abcde", ""},
      {R"({"name":"x","description":"Ok..."})", false, "", "", ""},
      {R"({"name":"x","description":"Abcd"})", false, "", "", ""},
      {R"({"name":"?!. --","description":"Sends the weekly report"})", false, "", "", ""},
      {R"({"name":"a","description":"Sends the report"} {"name":"b","description":"Sends the report"})", false,
       "", "", ""},
      {R"({"description":"Sends the report"})", false, "", "", ""},
      {R"({"name":["a"],"description":"Sends the report"})", false, "", "", ""},
      {R"({"name":"a","description":5})", false, "", "", ""},
      {R"(["name","description"])", false, "", "", ""},
      {R"(} {"name":"a","description":"Sends the report")", false, "", "", ""},
      {"no object here", false, "", "", ""},
  };
  for (const auto& c : cases) {
    const std::optional<SkillManifest> got = manifest_from_answer(c.answer);
    // An assertion rather than an expectation, so a wrong verdict stops the test at the answer it
    // prints.
    ASSERT_EQ(got.has_value(), c.accepted) << c.answer;
    if (!got) continue;
    EXPECT_EQ(got->name, c.name) << c.answer;
    EXPECT_EQ(got->description, c.description) << c.answer;
    EXPECT_EQ(got->body, c.body) << c.answer;
  }
}

class ManifestModel : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
    // Clears the switch, so that a value in the developer's own environment cannot keep the model
    // out of these tests.
    env_.set("ORV_SKILL_PROPOSER_NO_LLM", nullptr);
  }
  // The intent has blanks and a newline around it on purpose: the request must quote it trimmed,
  // as "check my inbox".
  std::optional<SkillManifest> ask() { return llm_manifest("  check my inbox \n", tools_); }

  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
  const std::vector<std::string> tools_ = {"gmail.list_messages", "slack.send_message"};
};

TEST_F(ManifestModel, SendsTheRequestAndTakesTheObjectAmidProse) {
  standin_.queue(orv::testing::anthropic_text(
      "Here it is:\n{\"name\": \"Inbox To Slack\", \"description\": \"Posts new mail to Slack.\", "
      "\"body\": \"Reads the inbox. Posts a summary.\"}\nHope that helps!"));
  const std::optional<SkillManifest> got = ask();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "inbox-to-slack");
  EXPECT_EQ(got->description, "Posts new mail to Slack");
  EXPECT_EQ(got->body, "Reads the inbox. Posts a summary.");

  const auto sent = standin_.requests();
  // Must hold before `sent[0]` is read; it also shows that one call makes a single request.
  ASSERT_EQ(sent.size(), 1u);
  const nlohmann::json body = nlohmann::json::parse(sent[0].body);
  // The whole text is compared, so a change of wording in the request has to be made here too. The
  // tools appear one per line in the order given, which the request describes as their running
  // order.
  EXPECT_EQ(body["messages"][0]["content"],
            "A user repeatedly made this request: \"check my inbox\"\n\nTo fulfill it, these tools run "
            "in order:\n- gmail.list_messages\n- slack.send_message\n\nWrite the skill manifest JSON.");
  EXPECT_EQ(body["system"],
            "You write a concise manifest for an automation skill. Return ONLY a JSON object with exactly "
            "these keys: \"name\" (kebab-case, 2-4 words, no spaces, no 'auto' prefix), \"description\" "
            "(one line, <=140 chars, NO trailing period), \"body\" (2-3 plain sentences describing what "
            "the skill does). Output the JSON object and nothing else.");
}

TEST_F(ManifestModel, TwoObjectsABadNameOrAFailedCallGiveNone) {
  // The span from the first "{" to the last "}" takes in both objects, and the "}{" in the middle
  // is not valid JSON.
  standin_.queue(orv::testing::anthropic_text(
      R"({"name":"a-b","description":"Sends the report"}{"name":"c-d","description":"Sends the report"})"));
  EXPECT_FALSE(ask());
  // The JSON is fine here, but "!!!" leaves an empty slug.
  standin_.queue(orv::testing::anthropic_text(R"({"name":"!!!","description":"Sends the report"})"));
  EXPECT_FALSE(ask());
  standin_.queue(orv::testing::status_reply(500, "{}"));
  EXPECT_FALSE(ask());
  // Three asks and three requests: neither an unusable answer nor a server error leads to a second
  // try.
  EXPECT_EQ(standin_.requests().size(), 3u);
}

TEST_F(ManifestModel, OnlyTheValueOneKeepsTheModelOut) {
  env_.set("ORV_SKILL_PROPOSER_NO_LLM", "1");
  EXPECT_FALSE(ask());
  // An empty request list shows that the switch stopped the call itself, and that the missing
  // manifest is not just a failed reply.
  EXPECT_TRUE(standin_.requests().empty());

  // The switch is compared with "1" exactly, so "true" leaves the model on and the queued reply is
  // used.
  env_.set("ORV_SKILL_PROPOSER_NO_LLM", "true");
  standin_.queue(orv::testing::anthropic_text(R"({"name":"inbox","description":"Lists new mail"})"));
  const std::optional<SkillManifest> got = ask();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "inbox");
  EXPECT_EQ(standin_.requests().size(), 1u);
}

}  // namespace
}  // namespace orv::skill_proposer
