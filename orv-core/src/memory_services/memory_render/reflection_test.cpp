#include "memory_render/reflection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory_render/profile_store.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "user_time/time_text.h"

namespace orv::memory::reflection {
namespace {

using orv::testing::anthropic_text;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::status_reply;

// Lines are numbered from 1, so the last kept line tells a test exactly where the reading stopped.
std::string numbered_lines(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "I hold durable fact number " + std::to_string(i) + "\n";
  return out;
}

TEST(ProfileLines, MarkersHeadingsAndLimits) {
  struct Case {
    std::string name;
    std::string answer;
    std::vector<std::string> kept;
  };
  const std::string l500(500, 'a');
  // One byte short of 500, so that adding "z" gives 500 with a last byte that shows the whole line
  // was kept.
  const std::string l499(499, 'b');
  // In the last case three lines of 500 bytes remain once the bullets are off, exactly 1500.
  // Counting the bullets would give 1506 and lose the third line. In the bare-marker case "1. " is
  // trimmed to "1." before the marker is looked for, so no blank follows the dot and the line is
  // kept.
  const std::vector<Case> cases = {
      {"markers",
       "1. I am a nurse\n2) I live in Oslo\n- I value honesty\n* I prefer tea\n",
       {"I am a nurse", "I live in Oslo", "I value honesty", "I prefer tea"}},
      {"white space after a marker and around the line",
       "  10.   I run marathons  \r\n-\tnot a bullet\n*   I cook\n",
       {"I run marathons", "-\tnot a bullet", "I cook"}},
      {"headings and blanks dropped", "# Profile\n\n   \n## Who\nI am Ada\n- # hidden heading\n", {"I am Ada"}},
      {"digits without a marker stay", "42\n7.x\n3)no space\n2024 was good\n",
       {"42", "7.x", "3)no space", "2024 was good"}},
      {"a bare marker, trimmed first, stays as it is", "1. \n- \nI am Ada\n", {"1.", "-", "I am Ada"}},
      {"1500 bytes fit", l500 + "\n" + l500 + "\n" + l500 + "\n", {l500, l500, l500}},
      {"the line past 1500 bytes ends the reading", l500 + "\n" + l500 + "\n" + l500 + "c\nshort\n", {l500, l500}},
      {"a first line past 1500 bytes keeps nothing", std::string(1501, 'x') + "\nshort\n", {}},
      {"bytes after a marker is removed", "- " + l500 + "\n- " + l500 + "\n- " + l499 + "z\n",
       {l500, l500, l499 + "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_lines(c.answer), c.kept) << c.name;

  // The 16 kept lines come to 455 bytes, far below 1500, so it is the line limit that stops the
  // reading here.
  const auto sixteen = profile_lines(numbered_lines(20));
  ASSERT_EQ(sixteen.size(), 16u);
  EXPECT_EQ(sixteen.back(), "I hold durable fact number 16");
}

TEST(ReflectionPrompt, OneFlatLinePerCandidate) {
  // The middle candidate has leading blanks, an inner line feed and a final one; only the inner
  // one may leave a trace, as a single blank.
  EXPECT_EQ(reflection_prompt({"I am Ada", "  I live\nin Oslo\n", "x"}),
            "Here are the highest-signal entries from my memory (most important first). Distill my durable "
            "profile from them:\n\n- I am Ada\n- I live in Oslo\n- x\n");
}

class ReflectionTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // The environment is prepared before the base class sets up, so nothing in that setup runs
    // under the caller's own LLM settings or DEBUG value.
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
    env_.set("DEBUG", nullptr);
    // A fatal assertion inside the base SetUp would only leave that function; the wrapper makes
    // this one stop as well.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
  }

  // Importance falls from 9 by one per row, so the facts rank in the order of their numbers:
  // facts(5) stores 9, 8, 7, 6 and 5.
  void facts(int count) {
    for (int i = 0; i < count; ++i)
      exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, importance) VALUES "
                 "('c" + std::to_string(i) + "', 'MEMORY.md', 1, 1, 'memory fact " + std::to_string(i) +
                     "', 'h', 'm', " + std::to_string(9 - i) + ")");
  }

  // Gives the failure tests a known earlier row; with both counts 1, stored() reads "{text}|1|1"
  // for as long as nobody overwrites it.
  void keep_profile(const std::string& text) {
    ASSERT_TRUE(ensure_profile_table(*db_));
    ASSERT_TRUE(store_profile(*db_, text, "2024-01-01T00:00:00+00:00", 1, 1));
  }
  // Puts the text and both counts in one string, so a single comparison notices a partial
  // overwrite.
  std::string stored() { return one(*db_, "SELECT profile || '|' || fact_count || '|' || source_count FROM memory_profile"); }

  // Standard error of `f`, with the LLM call in it.
  template <class F>
  std::string stderr_of(F&& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }

  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
};

TEST_F(ReflectionTest, StoresTheCleanedAnswer) {
  // The first text holds a real line feed inside the SQL literal, which must reach the LLM as a
  // blank.
  exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, importance) VALUES "
             "('a', 'MEMORY.md', 1, 1, 'I work as a nurse\nat the city hospital', 'h', 'm', 9), "
             "('b', 'MEMORY.md', 2, 2, 'Prefers green tea', 'h', 'm', 5)");
  // Seven lines are answered and six kept: only "# Extra" goes. The introductory sentence and the
  // bare "42" stay, because the parser removes markers and headings and does not judge content.
  standin_.queue(anthropic_text("Here is the profile:\n1. I am a nurse.\n2) I live in Oslo.\n- I value honesty.\n"
                                "* I prefer green tea.\n# Extra\n42\n"));

  const auto before = std::chrono::system_clock::now();
  const auto outcome = reflect_profile(*db_, config_);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  const std::string profile =
      "Here is the profile:\nI am a nurse.\nI live in Oslo.\nI value honesty.\nI prefer green tea.\n42";
  EXPECT_EQ(outcome->profile, profile);
  EXPECT_EQ(outcome->fact_count, 6u);
  EXPECT_EQ(outcome->source_count, 2u);
  EXPECT_EQ(stored(), profile + "|6|2");

  const auto updated = user_time::read_rfc3339(one(*db_, "SELECT updated_at FROM memory_profile"));
  ASSERT_TRUE(updated) << "RFC 3339";
  // The start time is cut to whole seconds because the stored text may carry no fraction: a start
  // at 12.7 and a store written as 12 would otherwise look out of order.
  EXPECT_GE(updated->time_since_epoch(), std::chrono::floor<std::chrono::seconds>(before).time_since_epoch());

  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].body);
  // The candidate with importance 9 must come before the one with 5, as the lead-in promises.
  EXPECT_EQ(body["messages"][0]["content"],
            "Here are the highest-signal entries from my memory (most important first). Distill my durable "
            "profile from them:\n\n- I work as a nurse at the city hospital\n- Prefers green tea\n");
  // The system text may be sent as a plain string or as a structured value; dumping the latter
  // lets the same search work for both.
  const std::string system = body["system"].is_string() ? body["system"].get<std::string>() : body["system"].dump();
  EXPECT_NE(system.find("Output ONLY the profile"), std::string::npos) << system;
}

TEST_F(ReflectionTest, TwentyLinesStoreSixteen) {
  facts(2);
  standin_.queue(anthropic_text(numbered_lines(20)));
  const auto outcome = reflect_profile(*db_, config_);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(outcome->fact_count, 16u);
  EXPECT_EQ(one(*db_, "SELECT fact_count FROM memory_profile"), "16");
  // The length lost by removing char(10) is the number of line feeds: 15 between 16 lines, with
  // none at the end.
  EXPECT_EQ(one(*db_, "SELECT length(profile) - length(replace(profile, char(10), '')) FROM memory_profile"), "15");
}

TEST_F(ReflectionTest, EmptyMemoryAsksNothingAndKeepsTheProfile) {
  keep_profile("I am Ada");
  // The only chunk is archived, so the table has a row but the candidate list is empty. No reply
  // is queued, since the rebuild must return before the LLM call.
  exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, archived) VALUES "
             "('gone', 'MEMORY.md', 1, 1, 'an archived fact', 'h', 'm', 1)");
  const auto outcome = reflect_profile(*db_, config_);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(outcome->profile, "");
  EXPECT_EQ(outcome->fact_count, 0u);
  EXPECT_EQ(outcome->source_count, 0u);
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(stored(), "I am Ada|1|1");
}

TEST_F(ReflectionTest, FailedRebuildKeepsTheStoredProfile) {
  struct Case {
    std::string name;
    orv::testing::StandinReply reply;
    std::string chain_start;
  };
  const std::vector<Case> cases = {
      {"no usable line", anthropic_text("# Profile\n\n## Who I am\n"),
       "reflection LLM call: no usable profile line in the answer"},
      {"a first line past 1500 bytes", anthropic_text(std::string(1501, 'x') + "\nI am Ada\n"),
       "reflection LLM call: no usable profile line in the answer"},
      {"provider failure", status_reply(500, R"({"error":{"message":"boom"}})"), "reflection LLM call: "},
  };
  // Without candidates the rebuild would succeed without asking, and none of these replies would
  // be used.
  facts(3);
  keep_profile("I am Ada");
  for (const auto& c : cases) {
    standin_.queue(c.reply);
    const auto outcome = reflect_profile(*db_, config_);
    ASSERT_FALSE(outcome) << c.name;
    // The outer message is the same for a failed call and for an unusable answer; only the chain
    // tells them apart.
    EXPECT_EQ(outcome.error().message(), "reflection LLM call") << c.name;
    EXPECT_TRUE(outcome.error().chain().starts_with(c.chain_start)) << c.name << ": " << outcome.error().chain();
    EXPECT_EQ(stored(), "I am Ada|1|1") << c.name;
  }
}

TEST_F(ReflectionTest, PeriodicStepReportsOnStandardError) {
  facts(5);
  standin_.queue(anthropic_text("I am Ada\nI live in Oslo\nI value honesty\n"));
  const auto updated = stderr_of([&] { reflection_step(*db_); });
  // A search instead of an exact match leaves room for other output on standard error during the
  // call.
  EXPECT_NE(updated.find("[reflection] profile updated: 3 fact(s) from 5 source(s)\n"), std::string::npos) << updated;
  EXPECT_EQ(stored(), "I am Ada\nI live in Oslo\nI value honesty|3|5");

  // The second run finds the same five facts, so only the answer makes it fail.
  standin_.queue(anthropic_text("# nothing usable\n"));
  const auto failed = stderr_of([&] { reflection_step(*db_); });
  EXPECT_NE(failed.find("[reflection] non-fatal: reflection LLM call\n"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("profile updated"), std::string::npos);
}

TEST_F(ReflectionTest, PostPinRebuildReportsOnlyUnderDebug) {
  facts(2);
  standin_.queue(anthropic_text("I am Ada\nI live in Oslo\n"));
  const auto quiet = stderr_of([&] { regen_after_pin(*db_); });
  EXPECT_EQ(quiet.find("[reflection]"), std::string::npos) << quiet;
  EXPECT_EQ(one(*db_, "SELECT fact_count FROM memory_profile"), "2") << "rebuilt all the same";

  // An empty value still counts as set, so it is enough to switch the reports on.
  env_.set("DEBUG", "");
  standin_.queue(anthropic_text("I am Ada\n"));
  const auto rebuilt = stderr_of([&] { regen_after_pin(*db_); });
  EXPECT_NE(rebuilt.find("[reflection] regenerated after a pin: 1 fact(s)\n"), std::string::npos) << rebuilt;

  standin_.queue(status_reply(500, R"({"error":{"message":"boom"}})"));
  const auto skipped = stderr_of([&] { regen_after_pin(*db_); });
  EXPECT_NE(skipped.find("[reflection] post-pin regen skipped: reflection LLM call\n"), std::string::npos) << skipped;
  // The profile is the one from the second rebuild; the failed third one left it in place.
  EXPECT_EQ(one(*db_, "SELECT profile FROM memory_profile"), "I am Ada");
}

}  // namespace
}  // namespace orv::memory::reflection
