// Promotion on a real core file: the refusals, the state change and its
// audit row, the generated and the chosen trigger phrases against routes
// that other owners hold, the TRIGGERS line, and the phrases a stand-in
// model suggests.
#include "skill_review/promote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/embed_seams.h"
#include "support/core_db.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/scripted_embedder.h"
#include "support/sql_fixture.h"

namespace orv::skill_proposer {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Strings = std::vector<std::string>;

// Runs promotion against a real database file and compares the printed text, the registry row, the
// audit log and the route table with exact expected values. The Promote fixture prepares an empty
// route table with the model and the embedder switched off, so the one generated phrase comes from
// the skill's name. Its helpers insert skills and routes by SQL, run promote_cmd, and read tables
// back as joined strings. The TriggerPhrases tests need no database and call llm_trigger_phrases
// directly, first without a model and then with scripted answers.
constexpr std::string_view kBrief = "auto-morning-brief-3f2a";

// One database and one output buffer per test. The cases share kBrief, whose name gives the phrase
// "morning brief".
class Promote : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // The base must be set up first, because the next step already uses db_; a fatal failure there
    // ends this set-up too.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // The fresh file's seeded routes are not part of these cases.
    exec(*db_, "DELETE FROM intent_mappings");
    env_.set("ORV_SKILL_PROPOSER_NO_LLM", "1");
    // With no embedding model, a skill that has a description prints the "embedding skipped" line,
    // while one with a blank description prints nothing about it.
    orv::testing::use_no_embedding_model();
  }
  // Undoes the embedder choice made in SetUp so that it does not carry over into later tests.
  void TearDown() override { orv::testing::reset_embedder(); }

  // A self-made skill whose SKILL.md has the empty phrase list promotion fills.
  std::string add_skill(std::string_view name, std::string_view state, std::string_view verify,
                        std::string_view description = "Reads the morning news") {
    const auto file = dir_.write("skills/autonomous/" + std::string(name) + "/SKILL.md",
                                 "---\nname: " + std::string(name) + "\ntrigger_phrases: []\n---\nbody\n");
    // State and verify are pasted in as SQL literals, so callers pass "'draft'" with its quotes or
    // a bare NULL. The row starts with is_active 0, which lets a test see promotion switch it on.
    exec(*db_, "INSERT INTO skills_registry (name, description, file_path, lifecycle_state, origin, "
               "verify_status, is_active, content_hash) VALUES ('" +
                   std::string(name) + "', '" + std::string(description) + "', '" + file.string() + "', " +
                   std::string(state) + ", 'autonomous', " + std::string(verify) + ", 0, 'h')");
    return file.string();
  }
  void add_route(std::string_view keyword, std::string_view tool, int priority, std::string_view parameters) {
    // As in add_skill, parameters is an SQL literal: either NULL or a quoted JSON text.
    exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) "
               "VALUES ('" + std::string(keyword) + "', 'orv-core', '" + std::string(tool) + "', " +
                   std::to_string(priority) + ", " + std::string(parameters) + ")");
  }
  Status run(std::string_view name, std::optional<std::string_view> phrase = std::nullopt,
             std::string_view actor = "user:cli") {
    // Cleared on each run, so a comparison sees the output of the latest command alone.
    out_.clear();
    return promote_cmd(*db_, name, actor, phrase, skills_registry::buffer_sink(out_));
  }
  Strings routes() {
    // Joining with || gives NULL as soon as one part is NULL, so ifnull keeps a route without
    // parameters visible.
    return texts(*db_, "SELECT keyword || '|' || tool_name || '|' || priority || '|' || "
                       "ifnull(tool_parameters, 'NULL') FROM intent_mappings ORDER BY keyword");
  }
  Strings audit() {
    // Ordering by id gives the rows in the order they were written, which the two-row case relies
    // on.
    return texts(*db_, "SELECT skill_name || '|' || ifnull(from_state, 'NULL') || '|' || "
                       "ifnull(to_state, 'NULL') || '|' || actor || '|' || reason || '|' || detail "
                       "FROM skill_audit_log ORDER BY id");
  }

  orv::testing::EnvGuard env_;
  std::string out_;
};

TEST_F(Promote, AVerifiedDraftBecomesTrustedAndRoutable) {
  const std::string file = add_skill(kBrief, "'draft'", "'pass'");
  ASSERT_TRUE(run(kBrief));
  const std::string head = "   (embedding skipped: ";
  // The reason inside the parentheses comes from the embedder, so just the start of the first line
  // is fixed; everything after its newline is compared exactly.
  ASSERT_TRUE(out_.starts_with(head)) << out_;
  EXPECT_TRUE(out_.substr(out_.find('\n') + 1) ==
              "✅ Promoted 'auto-morning-brief-3f2a' → trusted (is_active=1). It can now be loaded/routed.\n"
              "   keyword triggers registered: morning brief\n"
              "TRIGGERS: morning brief\n")
      << out_;
  EXPECT_EQ(one(*db_, "SELECT lifecycle_state || '|' || is_active || '|' || (promoted_at IS NOT NULL) "
                      "FROM skills_registry"),
            "trusted|1|1");
  EXPECT_EQ(audit(), (Strings{"auto-morning-brief-3f2a|draft|trusted|user:cli|promote|verify=pass"}));
  EXPECT_EQ(routes(),
            (Strings{"morning brief|qc_load_skill|40|{\"skill_name\":\"auto-morning-brief-3f2a\"}"}));
  // The file began with an empty phrase list, so this shows that the registered phrase was written
  // back to it.
  EXPECT_NE(orv::testing::read_file(file).find("trigger_phrases: [\"morning brief\"]"), std::string::npos)
      << orv::testing::read_file(file);

  // Promoting it again changes nothing and still lists its routes.
  ASSERT_TRUE(run(kBrief, "ab"));
  EXPECT_EQ(out_, "'auto-morning-brief-3f2a' is already trusted.\nTRIGGERS: morning brief\n");
  EXPECT_EQ(audit().size(), 1u);
}

TEST_F(Promote, ThePersonsPhraseIsLowerCasedAndRoutedAt60) {
  add_skill(kBrief, "'candidate'", "'pass'", "");
  // The spaces and capitals check the clean-up: the route, the audit detail and the output all
  // hold "call it daily rundown".
  ASSERT_TRUE(run(kBrief, "  Call It Daily Rundown ", "user:text"));
  // A blank description embeds nothing and says nothing of it.
  EXPECT_EQ(out_,
            "✅ Promoted 'auto-morning-brief-3f2a' → trusted (is_active=1). It can now be loaded/routed.\n"
            "   keyword triggers registered: morning brief\n"
            "   named: \"call it daily rundown\"\n"
            "TRIGGERS: call it daily rundown|morning brief\n");
  EXPECT_EQ(one(*db_, "SELECT priority FROM intent_mappings WHERE keyword = 'call it daily rundown'"), "60");
  // One run leaves two audit rows: the promotion, then the naming, which goes from trusted to
  // trusted.
  EXPECT_EQ(audit(), (Strings{"auto-morning-brief-3f2a|candidate|trusted|user:text|promote|verify=pass",
                              "auto-morning-brief-3f2a|trusted|trusted|user:text|named by the person|"
                              "call it daily rundown"}));
}

// Rows a promotion must leave as they are: another skill's, a tool's, and
// one the person curated at 80, even for this same skill.
TEST_F(Promote, PhrasesHeldByOtherRoutesAreSkippedAndLeftAlone) {
  // Each case blocks both the generated phrase and the person's phrase with the same kind of
  // route. The first holder's name is this skill's name without its last letter, so a loose name
  // match would show up here.
  const struct {
    const char* label;
    const char* tool;
    int priority;
    const char* parameters;
  } cases[] = {
      {"another skill", "qc_load_skill", 40, "'{\"skill_name\":\"auto-morning-brief-3f2\"}'"},
      {"a tool", "get_news", 40, "NULL"},
      {"curated for this skill", "qc_load_skill", 80, "'{\"skill_name\":\"auto-morning-brief-3f2a\"}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one database, so what the previous one left must go before the same skill is
    // inserted again.
    exec(*db_, "DELETE FROM skills_registry; DELETE FROM intent_mappings; DELETE FROM skill_audit_log");
    add_skill(kBrief, "'draft'", "'pass'", "");
    add_route("morning brief", c.tool, c.priority, c.parameters);
    add_route("daily rundown", c.tool, c.priority, c.parameters);
    const Strings before = routes();
    ASSERT_TRUE(run(kBrief, "Daily Rundown"));
    // The promotion itself still succeeds. TRIGGERS lists the two phrases just in the priority 80
    // case, because those rows already point to this skill.
    EXPECT_EQ(out_,
              "✅ Promoted 'auto-morning-brief-3f2a' → trusted (is_active=1). It can now be loaded/routed.\n"
              "   No free trigger phrases (all taken by existing routes) — discoverable via semantic retrieval.\n"
              "   skipped (already routed elsewhere): morning brief\n"
              "   \"daily rundown\" already starts something else — kept the generated phrases\n"
              "TRIGGERS: " +
                  std::string(c.priority == 80 ? "daily rundown|morning brief" : "") + "\n");
    EXPECT_EQ(routes(), before);
    // One row means the promotion was recorded but the refused phrase was not.
    EXPECT_EQ(audit().size(), 1u);
  }
}

TEST_F(Promote, ThisSkillsOwnAutomaticRowIsFreeAndRewritten) {
  add_skill(kBrief, "'draft'", "'pass'", "");
  // Priority 20, the space in the JSON and the extra key all differ from what promotion writes, so
  // an untouched row could not pass the comparison below.
  add_route("morning brief", "qc_load_skill", 20, "'{\"skill_name\": \"auto-morning-brief-3f2a\", \"x\": 1}'");
  ASSERT_TRUE(run(kBrief));
  EXPECT_NE(out_.find("   keyword triggers registered: morning brief\n"), std::string::npos) << out_;
  EXPECT_EQ(routes(),
            (Strings{"morning brief|qc_load_skill|40|{\"skill_name\":\"auto-morning-brief-3f2a\"}"}));
}

TEST_F(Promote, RefusalsPrintTheirLineFailAndWriteNothing) {
  // Each skill trips one check: no status, a failed status, and a deprecated state whose status is
  // "pass". A fourth case uses a name that has no row.
  add_skill("unverified", "'draft'", "NULL");
  add_skill("failed", "'draft'", "'fail'");
  add_skill("gone", "'deprecated'", "'pass'");
  const struct {
    const char* name;
    std::string line, error;
  } cases[] = {
      {"unverified",
       "❌ Cannot promote 'unverified': verify_status is None, must be \"pass\". Run `orv-core skill verify "
       "unverified` first.",
       "cannot promote 'unverified': verify_status is None, must be \"pass\""},
      {"failed",
       "❌ Cannot promote 'failed': verify_status is Some(\"fail\"), must be \"pass\". Run `orv-core skill "
       "verify failed` first.",
       "cannot promote 'failed': verify_status is Some(\"fail\"), must be \"pass\""},
      {"gone", "'gone' is deprecated — re-verify before promoting.",
       "cannot promote 'gone': deprecated — re-verify first"},
      {"missing", "No skill named 'missing'.", "no skill named 'missing'"},
  };
  for (const auto& c : cases) {
    // The phrase is valid and free, so the empty route table at the end shows that promote_cmd
    // stops when promote refuses.
    const Status s = run(c.name, "call it daily rundown");
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_EQ(out_, c.line + "\n");
  }
  // Sorted by name the rows are failed, gone and unverified, each with its first state and
  // is_active still 0.
  EXPECT_EQ(texts(*db_, "SELECT lifecycle_state || is_active FROM skills_registry ORDER BY name"),
            (Strings{"draft0", "deprecated0", "draft0"}));
  EXPECT_TRUE(audit().empty());
  EXPECT_TRUE(routes().empty());
}

TEST(TriggerPhrases, TheNameGivesTheOnlyPhraseWithoutTheModel) {
  orv::testing::EnvGuard env;
  env.set("ORV_SKILL_PROPOSER_NO_LLM", "1");
  EXPECT_EQ(llm_trigger_phrases("auto-morning-brief-3f2a", "d"), (Strings{"morning brief"}));
  // Nothing is left of this name once its prefix is gone, so the result is an empty list and not
  // one empty phrase.
  EXPECT_EQ(llm_trigger_phrases("auto-", "d"), Strings{});
  // The capital stays, because lower-casing applies to the model's answers and not to the name's
  // phrase.
  EXPECT_EQ(llm_trigger_phrases("weekly-Report-x", "d"), (Strings{"weekly Report"}));
}

TEST(TriggerPhrases, TheModelsArrayIsCleanedSortedAndMergedWithTheName) {
  orv::testing::TempDir dir;
  orv::testing::EnvGuard env;
  orv::testing::LlmStandin standin;
  orv::testing::use_llm_standin(env, standin, dir.path());
  // Only "1" switches the model off, so "0" lets the request go out.
  env.set("ORV_SKILL_PROPOSER_NO_LLM", "0");
  // At 81 bytes this is one over the limit; its substr(1) has 80 and is the longest phrase that
  // passes.
  const std::string long_phrase(81, 'a');
  // The 7 is no string, "ok" is too short and the 81-byte phrase too long. "  Unread Mail " and
  // "unread mail" become one, and "check inbox" merges with the phrase from the name, which leaves
  // three.
  standin.queue(orv::testing::anthropic_text("Here you go: [\"  Unread Mail \", 7, \"check inbox\", \"ok\", \"" +
                                             long_phrase + "\", \"unread mail\", \"" + long_phrase.substr(1) +
                                             "\"] hope it helps"));
  EXPECT_EQ(llm_trigger_phrases("auto-check-inbox-3fa2", "Lists new mail"),
            (Strings{long_phrase.substr(1), "check inbox", "unread mail"}));
  const auto sent = standin.requests();
  ASSERT_EQ(sent.size(), 1u);
  // The body is JSON, so the prompt's newlines appear in it as a backslash and an n, hence the
  // doubled backslashes.
  EXPECT_NE(sent[0].body.find("Skill name: auto-check-inbox-3fa2\\nWhat it does: Lists new mail\\nReturn the "
                              "trigger phrases as a JSON array."),
            std::string::npos)
      << sent[0].body;
  EXPECT_NE(sent[0].body.find("Return ONLY a JSON array of 3-6 short trigger phrases"), std::string::npos);

  // A failed call leaves the name's phrase alone.
  standin.queue({.status = 500, .body = "{}", .sticky = true});
  // The error gives no answer to parse, so the list holds just the name's phrase.
  EXPECT_EQ(llm_trigger_phrases("auto-check-inbox-3fa2", "Lists new mail"), (Strings{"check inbox"}));
}

}  // namespace
}  // namespace orv::skill_proposer
