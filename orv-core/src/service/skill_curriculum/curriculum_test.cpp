// The practice curriculum end to end on a real core file, a gateway.db
// fixture, a scripted embedding model, the loopback chat gateway and the LLM
// stand-in: mining, the 0.65 gap threshold, idempotent queueing, the dry run,
// the opt-in execution and its recorded outcomes.
#include "skill_curriculum/curriculum.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

#include "db/database.h"
#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "project/root.h"
#include "support/chat_gateway_standin.h"
#include "support/core_db.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::skill_curriculum {
namespace {

using orv::testing::exec;
using orv::testing::texts;
using Strings = std::vector<std::string>;
using Groups = std::vector<std::vector<std::size_t>>;
using Vec = std::vector<float>;

// Cosines with kA are exact in double: 13/20 = 0.65 and 16/25 = 0.64.
const Vec kA = {1, 0, 0, 0, 0};
const Vec kAt065 = {13, 11, 10, 3, 1};
const Vec kAt064 = {16, 18, 6, 3, 0};

class ScriptedEmbedder : public embed_runner::TextEmbedder {
 public:
  explicit ScriptedEmbedder(std::map<std::string, Vec> v) : vectors_(std::move(v)) {}
  Result<std::vector<Vec>> embed(std::span<const std::string> in) override {
    std::vector<Vec> out;
    for (const auto& t : in) {
      auto it = vectors_.find(t);
      if (it == vectors_.end()) return fail("no vector for " + t);
      out.push_back(it->second);
    }
    return out;
  }
  std::size_t dim() const override { return 5; }
  void set_input_observer(embed_runner::InputObserver) override {}

 private:
  std::map<std::string, Vec> vectors_;
};

void use_vectors(std::map<std::string, Vec> vectors) {
  memory::embeddings::reset_embeddings_for_testing();
  memory::embeddings::set_embedder_loader(
      [vectors](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
          -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
        return std::make_unique<ScriptedEmbedder>(vectors);
      });
}

class Curriculum : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    dir_.write("memory.toml", "");
    for (const char* name : {"ORV_PROJECT_PATH", "ORV_SKILL_CURRICULUM_AUTORUN", "ORV_SKILL_CURRICULUM_MAX",
                             "GATEWAY_BASE_URL", "ORV_GATEWAY_SCHEDULER_SECRET"})
      env_.set(name, nullptr);
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    env_.set("ORV_SKILL_PROPOSER_NO_LLM", "1");
    env_.set("ORV_GATEWAY_URL", gateway_.base_url().c_str());
    use_vectors({});
  }
  void TearDown() override {
    memory::embeddings::set_embedder_loader({});
    memory::embeddings::reset_embeddings_for_testing();
  }
  // gateway.db with only the trajectory columns the mining reads.
  void gateway_rows(std::string_view values) {
    auto path = dir_.path() / "MCP-servers" / "orv-console" / "gateway.db";
    std::filesystem::create_directories(path.parent_path());
    auto gw = orv::testing::open_core(path);
    exec(*gw, "CREATE TABLE IF NOT EXISTS gateway_tool_trajectories (prompt_excerpt TEXT, outcome TEXT, "
              "user_signal TEXT)");
    exec(*gw, "INSERT INTO gateway_tool_trajectories VALUES " + std::string(values));
  }
  void signal_rows(std::string_view values) {
    exec(*db_, "INSERT INTO signal_log (prompt_excerpt, scan_window, matched_keywords, max_confidence, "
               "fired_signal, brain_loader_outcome) VALUES " + std::string(values));
  }
  std::string run(bool enqueue, bool dry_run) {
    std::ostringstream out;
    auto s = run_curriculum(*db_, project::Root{dir_.path()}, enqueue, dry_run, out);
    EXPECT_TRUE(s) << s.error().chain();
    return out.str();
  }
  Strings queue() {
    return texts(*db_, "SELECT gap_label || '|' || practice_prompt || '|' || source_size || '|' || status || "
                       "'|' || COALESCE(last_outcome, 'NULL') FROM skill_practice_queue ORDER BY id");
  }
  orv::testing::EnvGuard env_;
  orv::testing::ChatGatewayStandin gateway_{std::string("s3cret")};
};

TEST(ClusterTexts, JoinsAtCosine065NotAt064AndKeepsTheFirstVector) {
  struct Case {
    const char* what;
    std::map<std::string, Vec> vectors;
    Strings texts;
    Groups groups;
  };
  const std::vector<Case> cases = {
      {"exactly 0.65 joins", {{"a", kA}, {"b", kAt065}}, {"a", "b"}, {{0, 1}}},
      {"0.64 stays apart", {{"a", kA}, {"b", kAt064}}, {"a", "b"}, {{0}, {1}}},
      // d matches both clusters and joins the closer one (c); e matches c's
      // first vector but not d's, so the representative did not move.
      {"highest similarity wins",
       {{"a", kA}, {"c", {0.6f, 0.8f, 0, 0, 0}}, {"d", {0.8f, 0.6f, 0, 0, 0}}, {"e", {0, 1, 0, 0, 0}}},
       {"a", "c", "d", "e"},
       {{0}, {1, 2, 3}}},
      {"equal similarity: the earlier cluster",
       {{"p", {1, 0, 0, 0, 0}}, {"q", {0, 1, 0, 0, 0}}, {"r", {1, 1, 0, 0, 0}}},
       {"p", "q", "r"},
       {{0, 2}, {1}}},
      {"failed embeddings and other lengths",
       {{"a", kA}, {"short", {1, 0, 0}}, {"a2", kA}},
       {"a", "unknown", "short", "a2"},
       {{0, 3}, {2}}},
  };
  for (const Case& c : cases) {
    use_vectors(c.vectors);
    EXPECT_EQ(cluster_texts(c.texts), c.groups) << c.what;
  }
  memory::embeddings::set_embedder_loader({});
  memory::embeddings::reset_embeddings_for_testing();
}

TEST(GapHash, LetterCaseAndSpacingDoNotCount) {
  EXPECT_EQ(gap_hash("send the report"), "8b8a20d8e0c659fe29c0213c75149c79946054eca844f0735f4a61408658fbf7");
  EXPECT_EQ(gap_hash("  Send\tTHE \n report "), gap_hash("send the report"));
  EXPECT_NE(gap_hash("send the reports"), gap_hash("send the report"));
}

TEST(FirstInstructionLine, FirstNonBlankLineTrimmedWithoutOuterQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {"\n  \r\n  \"Book a table for two.\"  \r\nsecond", "Book a table for two."},
      {"plain line\nnext", "plain line"},
      {"\"\"quoted twice\"\"", "quoted twice"},
      {"say \"hi\" now", "say \"hi\" now"},
      {"\n\n", ""},
  };
  for (const auto& [answer, want] : cases) EXPECT_EQ(first_instruction_line(answer), want) << answer;
}

TEST_F(Curriculum, NothingMinedReportsZeros) {
  EXPECT_EQ(run(false, false),
            "Mined 0 failure-signal prompts \u2192 0 recurring gap(s) (\u22652x).\n"
            "0 new practice task(s) queued.\n"
            "Pending practice queue: 0 task(s).\n");
}

TEST_F(Curriculum, MinesBothSourcesQueuesOnceAndTheDryRunWritesNothing) {
  use_vectors({{"book a table for two tonight", kA}, {"book table tonight", kAt065}, {"lone", {0, 0, 0, 0, 1}}});
  gateway_rows("('book a table for two tonight', 'failure', NULL), ('went well', 'success', NULL), "
               "('book table tonight', 'success', 'corrected'), (NULL, 'failure', NULL)");
  signal_rows("('lone', 'w', '[]', 1, 1, 'timeout'), ('[curriculum] old practice', 'w', '[]', 1, 1, 'timeout'), "
              "('x __orv_worker_warmup', 'w', '[]', 1, 1, 'worker_error')");

  EXPECT_EQ(run(true, true),
            "Mined 3 failure-signal prompts \u2192 1 recurring gap(s) (\u22652x).\n"
            "  \u2022 gap (2x): book a table for two tonight\n"
            "Pending practice queue: 0 task(s).\n"
            "(enqueue requested but ORV_SKILL_CURRICULUM_AUTORUN is not set \u2014 practice tasks stay "
            "PENDING.)\n");
  EXPECT_TRUE(queue().empty());

  EXPECT_EQ(run(false, false),
            "Mined 3 failure-signal prompts \u2192 1 recurring gap(s) (\u22652x).\n"
            "  + queued practice for gap (2x): book a table for two tonight\n"
            "      \u2192 [curriculum] book a table for two tonight\n"
            "1 new practice task(s) queued.\n"
            "Pending practice queue: 1 task(s).\n");
  EXPECT_EQ(queue(), (Strings{"book a table for two tonight|[curriculum] book a table for two tonight|2|pending|NULL"}));

  // The same failures again: the gap's hash is queued, nothing new.
  EXPECT_EQ(run(false, false),
            "Mined 3 failure-signal prompts \u2192 1 recurring gap(s) (\u22652x).\n"
            "0 new practice task(s) queued.\n"
            "Pending practice queue: 1 task(s).\n");
  EXPECT_EQ(queue().size(), 1u);
  EXPECT_TRUE(gateway_.requests("/chat/heartbeat").empty());
}

TEST_F(Curriculum, WithoutAModelNoGapForms) {
  memory::embeddings::reset_embeddings_for_testing();
  memory::embeddings::set_embedder_loader(
      [](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
          -> Result<std::unique_ptr<embed_runner::TextEmbedder>> { return fail("no model"); });
  signal_rows("('same', 'w', '[]', 1, 1, 'timeout'), ('same', 'w', '[]', 1, 1, 'timeout')");
  EXPECT_EQ(run(false, false),
            "Mined 2 failure-signal prompts \u2192 0 recurring gap(s) (\u22652x).\n"
            "0 new practice task(s) queued.\n"
            "Pending practice queue: 0 task(s).\n");
}

TEST_F(Curriculum, AutorunPostsEachTaskAndRecordsItsOutcome) {
  ASSERT_TRUE(insert_practice_gap(*db_, "h1", "first gap", "[curriculum] do the first", 2));
  ASSERT_TRUE(insert_practice_gap(*db_, "h2", "second gap", "[curriculum] do the second", 3));
  env_.set("ORV_SKILL_CURRICULUM_AUTORUN", "1");
  env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "s3cret");
  gateway_.script("/chat/heartbeat", {orv::testing::ChatAnswer::json("boom", 500),
                                      orv::testing::ChatAnswer::json(R"({"response":"h\u00e9llo \u2713"})")});

  EXPECT_EQ(run(true, false),
            "Mined 0 failure-signal prompts \u2192 0 recurring gap(s) (\u22652x).\n"
            "0 new practice task(s) queued.\n"
            "Pending practice queue: 2 task(s).\n"
            "AUTORUN: executing 2 practice task(s) (cap 2)\u2026\n"
            "  \u2717 failed (stays pending): first gap \u2014 gateway returned 500 Internal Server Error: boom\n"
            "  \u2713 practiced: second gap\n"
            "Practice runs flow back into the loop; resulting drafts require HUMAN promotion (never "
            "auto-promoted).\n");
  // Seven characters in ten bytes.
  EXPECT_EQ(queue(), (Strings{"first gap|[curriculum] do the first|2|pending|error: gateway returned 500 Internal "
                              "Server Error: boom",
                              "second gap|[curriculum] do the second|3|done|ran (7 chars)"}));
  const auto sent = gateway_.requests("/chat/heartbeat");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"conversationId":"curriculum-practice-0","message":"[curriculum] do the first",)"
                          R"("senderName":"orv Curriculum","source":"curriculum"})");
  EXPECT_EQ(nlohmann::json::parse(sent[1].body)["conversationId"], "curriculum-practice-1");
  EXPECT_EQ(sent[0].secret, "s3cret");
  EXPECT_EQ(sent[0].content_type, "application/json");
}

TEST_F(Curriculum, TheCapLimitsTheRunAndAnUnreadableCapIsTwo) {
  for (const char* h : {"h1", "h2", "h3"}) ASSERT_TRUE(insert_practice_gap(*db_, h, h, "[curriculum] go", 2));
  env_.set("ORV_SKILL_CURRICULUM_AUTORUN", "1");
  env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "s3cret");

  env_.set("ORV_SKILL_CURRICULUM_MAX", "0");
  EXPECT_NE(run(true, false).find("AUTORUN: executing 0 practice task(s) (cap 0)\u2026\n"), std::string::npos);
  env_.set("ORV_SKILL_CURRICULUM_MAX", "two");
  // The gateway's default answer is 200 "{}": no "response", 0 characters.
  EXPECT_NE(run(true, false).find("AUTORUN: executing 2 practice task(s) (cap 2)\u2026\n"), std::string::npos);
  EXPECT_EQ(queue(), (Strings{"h1|[curriculum] go|2|done|ran (0 chars)", "h2|[curriculum] go|2|done|ran (0 chars)",
                              "h3|[curriculum] go|2|pending|NULL"}));
  env_.set("ORV_SKILL_CURRICULUM_MAX", "+1");
  EXPECT_NE(run(true, false).find("AUTORUN: executing 1 practice task(s) (cap 1)\u2026\n"), std::string::npos);

  // With the dry run nothing executes, autorun or not.
  EXPECT_EQ(run(true, true),
            "Mined 0 failure-signal prompts \u2192 0 recurring gap(s) (\u22652x).\n"
            "Pending practice queue: 0 task(s).\n");
  EXPECT_EQ(gateway_.requests("/chat/heartbeat").size(), 3u);
}

TEST_F(Curriculum, AGatewayThatCannotBeReachedLeavesTheTaskPending) {
  ASSERT_TRUE(insert_practice_gap(*db_, "h1", "gap", "[curriculum] go", 2));
  env_.set("ORV_SKILL_CURRICULUM_AUTORUN", "1");
  env_.set("ORV_GATEWAY_URL", "http://127.0.0.1:9");
  const std::string out = run(true, false);
  EXPECT_NE(out.find("  \u2717 failed (stays pending): gap \u2014 curriculum practice POST to gateway failed\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(queue(), (Strings{"gap|[curriculum] go|2|pending|error: curriculum practice POST to gateway failed"}));
}

TEST_F(Curriculum, AFailedWriteEndsTheRun) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(run_curriculum(*db_, project::Root{dir_.path()}, false, false, out));
}

TEST_F(Curriculum, AFailedQueueWriteEndsTheRun) {
  use_vectors({{"a", kA}, {"b", kA}});
  signal_rows("('a', 'w', '[]', 1, 1, 'timeout'), ('b', 'w', '[]', 1, 1, 'timeout')");
  exec(*db_, "DROP TABLE skill_practice_queue");
  std::ostringstream out;
  EXPECT_FALSE(run_curriculum(*db_, project::Root{dir_.path()}, false, false, out));
}

TEST_F(Curriculum, TheLlmDesignsThePromptAndAShortAnswerFallsBack) {
  orv::testing::LlmStandin llm;
  orv::testing::use_llm_standin(env_, llm, dir_.path());
  env_.set("ORV_SKILL_PROPOSER_NO_LLM", "0");
  llm.queue(orv::testing::anthropic_text("\n\n  \"Reserve a table for two at 7pm.\"  \nmore"));
  EXPECT_EQ(design_practice_prompt("  book a table "), "[curriculum] Reserve a table for two at 7pm.");
  const auto asked = llm.requests();
  ASSERT_EQ(asked.size(), 1u);
  const auto body = nlohmann::json::parse(asked[0].body);
  EXPECT_NE(body.dump().find("The user repeatedly attempted this and it failed or was not handled:\\n\\\"book a "
                             "table\\\"\\n\\nWrite the practice instruction."),
            std::string::npos)
      << body.dump();
  EXPECT_NE(body.dump().find("You design ONE concrete practice task."), std::string::npos);

  llm.queue(orv::testing::anthropic_text("\"short\""));
  EXPECT_EQ(design_practice_prompt("book a table"), "[curriculum] book a table");
  env_.set("ORV_SKILL_PROPOSER_NO_LLM", "1");
  EXPECT_EQ(design_practice_prompt(" book a table "), "[curriculum] book a table");
  EXPECT_EQ(llm.requests().size(), 2u);
}

}  // namespace
}  // namespace orv::skill_curriculum
