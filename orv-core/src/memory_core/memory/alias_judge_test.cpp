#include "memory/alias_judge.h"

#include <gtest/gtest.h>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/entity_tables.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "util/json_instances.h"

namespace orv::memory::entities {
namespace {

using nlohmann::json;
using orv::testing::anthropic_text;
using orv::testing::texts;

TEST(AliasJudgePrompt, NumbersEachPairAndKeepsQuotesUnescaped) {
  // The second name holds quotes of its own, which must reach the prompt without backslashes.
  const std::vector<AliasPair> pairs = {{"Alice Brown", "@abrown"},
                                        {"Bob \"the boss\" Lee", "Bob Lee"}};
  EXPECT_EQ(alias_judge_prompt(pairs),
            "1. \"Alice Brown\"  vs  \"@abrown\"\n"
            "2. \"Bob \"the boss\" Lee\"  vs  \"Bob Lee\"");
}

TEST(AliasJudgeAnswer, ReadsOneBooleanPerPairFromTheOuterBrackets) {
  struct Case {
    std::string answer;
    std::size_t pairs;
    std::optional<std::vector<bool>> verdicts;
    std::string error;  // the whole message, or a part of it after "~"
  };
  // The text around the array may hold anything but brackets. In "] and then [" both brackets are
  // there, but the last "]" comes before the first "[", so nothing can be cut out.
  const Case cases[] = {
      {"[true,false]", 2, std::vector<bool>{true, false}, ""},
      {"Sure:\n```json\n[true, false]\n```\nHope that helps.", 2, std::vector<bool>{true, false},
       ""},
      {"[true]", 2, std::nullopt, "judge returned 1 verdicts for 2 pairs"},
      {"[true,true,false]", 2, std::nullopt, "judge returned 3 verdicts for 2 pairs"},
      {"[\"yes\"]", 1, std::nullopt, "~type_error"},
      {"[true,]", 1, std::nullopt, "~parse_error"},
      {"true, false", 2, std::nullopt, "no JSON array in judge output"},
      {"] and then [", 1, std::nullopt, "no JSON array in judge output"},
  };
  for (const auto& c : cases) {
    auto got = read_alias_verdicts(c.answer, c.pairs);
    // Three kinds of expectation: verdicts, a part of the message, or the whole message. The
    // parser's messages are matched by part, as their full wording belongs to the JSON library.
    if (c.verdicts) {
      ASSERT_TRUE(got) << c.answer << ": " << got.error().message();
      EXPECT_EQ(*got, *c.verdicts) << c.answer;
    } else if (c.error.starts_with("~")) {
      ASSERT_FALSE(got) << c.answer;
      EXPECT_NE(got.error().message().find(c.error.substr(1)), std::string::npos)
          << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.answer;
      EXPECT_EQ(got.error().message(), c.error) << c.answer;
    }
  }
}

// The stand-in as the configured provider.
class AliasJudgeCall : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
  }
  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
};

TEST_F(AliasJudgeCall, SendsThePairsWithTheSystemTextAndReadsTheVerdicts) {
  // The reply must be queued before the call, which blocks until it has an answer. The prose
  // before the array checks that the cut is applied on this path too.
  standin_.queue(anthropic_text("Here you go: [true, false]"));
  const std::vector<AliasPair> pairs = {{"Robert Smith", "@rsmith"}, {"Acme Labs", "Robert Smith"}};
  auto got = judge_alias_pairs(config_, pairs);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (std::vector<bool>{true, false}));
  // Two pairs must cost one request. The assertion also stops the test before the index below
  // could run past the end.
  ASSERT_EQ(standin_.requests().size(), 1u);
  const json body = json::parse(standin_.requests()[0].body);
  // The system text is spelled out again rather than taken from kAliasJudgeSystem, so an
  // accidental edit of the constant fails here.
  EXPECT_EQ(
      body["system"].get<std::string>(),
      "You decide whether two names/handles refer to the SAME real-world person, company, or "
      "project "
      "(an alias, a handle, a short form). Different people at the same company are NOT the same "
      "entity. A product and its company are NOT the same entity. Be conservative. Reply with ONLY "
      "a "
      "JSON array of booleans, one per numbered pair, e.g. [true,false].");
  EXPECT_EQ(body["messages"][0]["content"].get<std::string>(),
            "1. \"Robert Smith\"  vs  \"@rsmith\"\n2. \"Acme Labs\"  vs  \"Robert Smith\"");
}

TEST_F(AliasJudgeCall, AFailingCompletionIsTheJudgesError) {
  standin_.queue(orv::testing::status_reply(500, R"({"error":{"message":"overloaded"}})"));
  const std::vector<AliasPair> pairs = {{"Robert Smith", "@rsmith"}};
  auto got = judge_alias_pairs(config_, pairs);
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().message().empty());
  // The error has to come from the failed completion, not from counting verdicts in a reply that
  // holds none.
  EXPECT_EQ(got.error().message().find("judge returned"), std::string::npos);
}

class AliasVerdicts : public orv::testing::MemoryDbTest {};

TEST_F(AliasVerdicts, AreStoredUnderTheOrderedKeysAndReplaced) {
  auto stored = db_->with([](db::Connection& c) -> Status {
    // store_alias_verdict expects its table to exist, so this comes first.
    if (auto s = ensure_tables(c); !s) return s;
    // The same pair is stored twice with its keys swapped and the opposite verdict.
    if (auto s =
            store_alias_verdict(c, "robert smith", "@rsmith", false, "2026-01-01T00:00:00+00:00");
        !s)
      return s;
    return store_alias_verdict(c, "@rsmith", "robert smith", true, "2026-01-02T00:00:00+00:00");
  });
  ASSERT_TRUE(stored) << stored.error().message();
  // One row with same = 1 and the later time shows that the second store replaced the first;
  // without the key ordering there would be two rows.
  EXPECT_EQ(texts(*db_,
                  "SELECT a_key || '|' || b_key || '|' || same || '|' || judged_at FROM "
                  "memory_entity_alias_verdicts"),
            std::vector<std::string>{"@rsmith|robert smith|1|2026-01-02T00:00:00+00:00"});
  auto judged = db_->with([](db::Connection& c) { return read_judged_pairs(c); });
  ASSERT_TRUE(judged);
  EXPECT_EQ(*judged, (std::set<KeyPair>{{"@rsmith", "robert smith"}}));
}

TEST(Rfc3339Now, IsUtcWithAWholeGroupOfFractionDigits) {
  const std::string now = rfc3339_now();
  ASSERT_TRUE(now.ends_with("+00:00")) << now;
  // Twenty-five is the length without a fraction, 19 for date and time plus 6 for the offset. A
  // shorter text must stop here, since the unsigned subtraction below would wrap around.
  ASSERT_GE(now.size(), 25u) << now;
  EXPECT_EQ(now[10], 'T') << now;
  const std::size_t fraction = now.size() - 25;  // "YYYY-MM-DDTHH:MM:SS" + "+00:00"
  // A fraction takes its point plus 3, 6 or 9 digits, hence 4, 7 or 10 characters; zero means the
  // time had none.
  EXPECT_TRUE(fraction == 0 || fraction == 4 || fraction == 7 || fraction == 10) << now;
}

}  // namespace
}  // namespace orv::memory::entities
