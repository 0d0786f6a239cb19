#include "commitments/extraction.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/memory_config.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "user_time/time_text.h"

namespace orv::commitments {
namespace {

using nlohmann::json;
using testing::chat_text;

// A blank "direction" or empty "party" lets "kind" or "with" speak instead. "OWED_TO_ME" is not
// blank, so it shuts out "type", and since the match is case-sensitive it ends as the default
// "i_owe".
TEST(ExtractedCommitmentFromValue, KeysAlternativesAndDefaults) {
  struct Case {
    const char* element;
    std::optional<ExtractedCommitment> want;
  };
  // An unknown precision such as "week" is settled by due_at: "date" when text is left after
  // trimming, else "none". A valid "due_precision" outranks "precision" and stands even without a
  // date. Confidence must be a JSON number, so the text "0.9" gives 0.6 while the integer 1 gives
  // 1.0.
  const Case cases[] = {
      {R"({"what":"   "})", std::nullopt},
      {R"({"party":"Sam"})", std::nullopt},
      {R"("send it")", std::nullopt},
      {R"({"what":" send the deck ","type":"owed_to_me","who":" Sam "})",
       ExtractedCommitment{"send the deck", "Sam", "owed_to_me", "", "", "none", 0.6}},
      {R"({"what":"a","direction":"OWED_TO_ME","type":"owed_to_me"})",
       ExtractedCommitment{"a", "", "i_owe", "", "", "none", 0.6}},
      {R"({"what":"a","direction":"  ","kind":"owed_to_me","party":"","with":"Jo"})",
       ExtractedCommitment{"a", "Jo", "owed_to_me", "", "", "none", 0.6}},
      {R"({"what":"a","precision":"week","due_at":" 2026-09-11 ","due_text":"Fri"})",
       ExtractedCommitment{"a", "", "i_owe", "Fri", "2026-09-11", "date", 0.6}},
      {R"({"what":"a","precision":"week","due_at":" "})",
       ExtractedCommitment{"a", "", "i_owe", "", "", "none", 0.6}},
      {R"({"what":"a","due_precision":"datetime","precision":"none","confidence":"0.9"})",
       ExtractedCommitment{"a", "", "i_owe", "", "", "datetime", 0.6}},
      {R"({"what":"a","confidence":1,"counterparty":"Acme"})",
       ExtractedCommitment{"a", "Acme", "i_owe", "", "", "none", 1.0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtractedCommitment::from_value(json::parse(c.element)), c.want) << c.element;
}

TEST(ParseClose, Cases) {
  // Confidence is not clamped, so -2 comes through, and the text "0.9" gives 0, unlike the 0.6 a
  // commitment falls back to. A numeric "matches" is refused rather than turned into text.
  const std::pair<const char*, std::optional<Close>> cases[] = {
      {R"({"matches":"  L12 ","confidence":"0.9"})", Close{"L12", "", 0}},
      {R"({"matches":"L3","evidence":" sent it \n","confidence":0.75})", Close{"L3", "sent it", 0.75}},
      {R"({"matches":"L5","confidence":-2,"evidence":7})", Close{"L5", "", -2}},
      {R"({"matches":12})", std::nullopt},
      {R"({"matches":"   "})", std::nullopt},
      {R"("L12")", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_close(json::parse(text)), want) << text;
}

TEST(ParseAnswer, AnyShapeGivesListsNeverAnError) {
  // Elements are judged one by one: the blank "what" and the 3 are dropped, as is the close
  // without "matches", which leaves one of each.
  auto [c, k] = parse_answer(json::parse(
      R"({"commitments":[{"what":"send it"},{"what":" "},3],"closes":[{"matches":"send it"},{}]})"));
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(k.size(), 1u);
  // A lone object in place of the commitments array is not read as a list of one, though its
  // "what" would be usable.
  for (const char* other : {R"([1,2])", R"({"commitments":{"what":"x"}})", "null"}) {
    auto [c2, k2] = parse_answer(json::parse(other));
    EXPECT_TRUE(c2.empty() && k2.empty()) << other;
  }
}

TEST(UserPrompt, LinesSpeakerAndCleanedMessage) {
  // 10:15 UTC is 12:15 in Berlin in July, so the expected now line proves both the conversion and
  // the printed offset.
  const auto now =
      user_time::as_utc(*user_time::read_pattern("2026-07-03 10:15:00", "%Y-%m-%d %H:%M:%S"));
  const auto berlin = *user_time::UserZone::named("Europe/Berlin");
  // The tag goes without leaving a second space behind, and both message and speaker lose their
  // outer white space.
  EXPECT_EQ(build_user_prompt("  I'll call <orv_turn id=\"3\"/>Raj\n", now, berlin, " Alex "),
            "now: Friday 2026-07-03 12:15 (UTC+02:00) — timezone Europe/Berlin\n"
            "speaker: Alex (first person = Alex)\n\nmessage:\n\"\"\"\nI'll call Raj\n\"\"\"\n\nJSON:");
  for (std::optional<std::string_view> none : {std::optional<std::string_view>(), std::optional<std::string_view>("  ")}) {
    const std::string p = build_user_prompt("x", now, berlin, none);
    EXPECT_NE(p.find("speaker: the speaker (first person = the speaker)\n"), std::string::npos);
  }
  // A message of 2500 characters is cut to 2000: the closing quotes must follow directly, and a
  // run of 2001 must not occur.
  const std::string long_prompt = build_user_prompt(std::string(2500, 'a'), now, berlin, "A");
  EXPECT_NE(long_prompt.find(std::string(2000, 'a') + "\n\"\"\""), std::string::npos);
  EXPECT_EQ(long_prompt.find(std::string(2001, 'a')), std::string::npos);
}

TEST(SystemPrompt, ElevenLinesNamingTheExamples) {
  const std::string_view p = system_prompt();
  // Ten newlines with none at the end make eleven lines.
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 10);
  EXPECT_FALSE(p.ends_with("\n"));
  EXPECT_TRUE(p.starts_with("You read ONE message a person wrote to their assistant"));
  EXPECT_NE(p.find("(\"I'll send Tom the deck Friday\", \"I need to call Raj tomorrow\")."),
            std::string_view::npos);
  EXPECT_NE(p.find("(\"Tom said he'd send the contract by Friday\")."), std::string_view::npos);
  EXPECT_TRUE(p.ends_with("Empty arrays are the normal answer."));
}

// The two-stage call against the stand-in (an OpenAI-style provider, which
// enforces the lane's schema natively).
class ExtractCall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values inherited from the shell could change the mode, model or fallback, so they are
    // cleared before the test's own are set.
    for (const char* name : {"ORV_STRUCTURED_MODE", "ORV_MEMORY_EXTRACTION_MODEL", "OPENAI_MODEL",
                             "ORV_MEMORY_EXTRACTOR_FALLBACK", "ORV_PROJECT_PATH", "DEBUG"})
      env_.set(name, nullptr);
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "openai");
    env_.set("ORV_OPENAI_BASE_URL", standin_.base_url().c_str());
    env_.set("OPENAI_API_KEY", "sk-test-0123456789abcdef");
  }
  testing::TempDir dir_;
  testing::EnvGuard env_;
  testing::LlmStandin standin_;
  // Stays at its defaults; the provider and its address come from the environment set above.
  config::memory_config::MemoryConfig config_;
};

TEST_F(ExtractCall, StructuredLaneFirstWithTheSystemPrompt) {
  standin_.queue(chat_text(R"({"commitments":[],"closes":[]})"));
  auto value = extract(config_, "now: x");
  ASSERT_TRUE(value) << value.error().chain();
  EXPECT_EQ(*value, json::parse(R"({"commitments":[],"closes":[]})"));
  // A single request shows that two empty lists count as a full answer and do not set off the
  // plain completion.
  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "commitment_extract");
  EXPECT_EQ(body["messages"][0]["content"], std::string(system_prompt()));
}

TEST_F(ExtractCall, SalvagePathAndItsErrors) {
  // With the structured lane off the call goes straight to the plain completion, so each extract()
  // below uses up one queued reply.
  env_.set("ORV_STRUCTURED_MODE", "off");
  env_.set("DEBUG", "");
  standin_.queue(chat_text("Sure! Here it is: {\"commitments\":[{\"what\":\"x\"}]} Hope it helps."));
  ::testing::internal::CaptureStderr();
  auto value = extract(config_, "u");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[commitments] structured lane unavailable (structured output disabled via "
            "ORV_STRUCTURED_MODE=off); using salvage path\n");
  ASSERT_TRUE(value) << value.error().chain();
  EXPECT_EQ(*value, json::parse(R"({"commitments":[{"what":"x"}]})"));

  env_.set("DEBUG", nullptr);
  standin_.queue(chat_text("nothing to see"));
  value = extract(config_, "u");
  ASSERT_FALSE(value);
  // The count covers the whole reply: "nothing to see" is 14 characters with its spaces.
  EXPECT_EQ(value.error().message(), "commitments: no parseable JSON in 14 chars");

  standin_.queue(testing::status_reply(401, R"({"error":{"message":"bad key"}})"));
  value = extract(config_, "u");
  ASSERT_FALSE(value);
  // message() gives the outermost context alone; the provider's own error lies deeper in the
  // chain.
  EXPECT_EQ(value.error().message(), "commitment llm_completion");
}

}  // namespace
}  // namespace orv::commitments
