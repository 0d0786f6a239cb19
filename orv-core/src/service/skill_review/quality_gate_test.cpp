// The quality gate's verdict over the asks behind a skill, and how the asks
// are selected from a skill's provenance.
#include "skill_review/quality_gate.h"

#include <gtest/gtest.h>

#include "skill_proposer/trajectories.h"

namespace orv::skill_proposer {
namespace {

// Checks the two pure parts of the quality gate, the verdict and the selection condition, with
// tables of cases and no database. The rule constants repeat the texts of gate_reasons word for
// word, so a change of wording there must be made here too. The ask helper builds a passing row,
// and each case changes what it wants to test.
constexpr const char* kRule1 = "rule 1: none of its asks came from the person (coding/test/background/other channel)";
constexpr const char* kRule2 = "rule 2: it was learned from replies (\"yes\", \"ok\", a number), not requests";
constexpr const char* kRule3 = "rule 3: its asks were all within 6 hours (retries, not a habit)";
constexpr const char* kRule5 = "rule 5: a single tool call — not worth a skill";

// An ask from the person's web chat, a real request unless told otherwise,
// calling the given tools.
GateRow ask(std::string created_at, std::set<std::string> tools = {"mail.list", "mail.read"},
            std::string text = "check my work inbox for new invoices") {
  // The empty outcome counts as not failed, and the two default tools satisfy rule 5, so two such
  // asks far enough apart pass.
  return {"conv-1", std::string("web"), std::move(text), std::move(created_at), "", std::move(tools)};
}

struct VerdictCase {
  const char* what;
  std::vector<GateRow> rows;
  std::vector<std::string> reasons;
  std::size_t real_asks;
};

TEST(QualityGateVerdict, RulesInOrder) {
  GateRow cli = ask("2025-01-01 09:00:00");
  // The source is still "web", so this row shows that the conversation id alone can rule an ask
  // out.
  cli.conversation_id = "cli:run";
  GateRow no_source = ask("2025-01-01 09:00:00");
  no_source.source.reset();
  GateRow reply = ask("2025-01-01 15:00:00", {"mail.list", "mail.read"}, "yes ok go ahead");
  GateRow failed = ask("2025-01-01 15:00:00");
  failed.outcome = "abandoned";
  GateRow relay = ask("2025-01-01 15:00:00");
  // The opposite of no_source: this conversation id counts as the person's even without a source.
  relay.conversation_id = "workbench:channel:relay";
  relay.source.reset();

  // Most cases hold two real asks, so that rules 3 and 5 are reached at all. From 09:00:00 to
  // 15:00:00 is 21600 seconds and passes; to 14:59:59 is 21599 and fails.
  const std::vector<VerdictCase> cases = {
      {"asks exactly 6:00:00 apart pass", {ask("2025-01-01 09:00:00"), ask("2025-01-01 15:00:00")}, {}, 2},
      {"asks 5:59:59 apart fail rule 3",
       {ask("2025-01-01 09:00:00"), ask("2025-01-01 14:59:59")}, {kRule3}, 2},
      {"created_at is trimmed before it is read",
       {ask(" 2025-01-01 09:00:00 "), ask("2025-01-01 15:00:00\n")}, {}, 2},
      {"unparsable times fail rule 3", {ask("yesterday"), ask("2025-01-01T15:00:00Z")}, {kRule3}, 2},
      {"one parsable time is not a span", {ask("2025-01-01 09:00:00"), ask("")}, {kRule3}, 2},
      {"each ask one tool, different ones, fails rule 5",
       {ask("2025-01-01 09:00:00", {"mail.list"}), ask("2025-01-02 09:00:00", {"cal.list"})}, {kRule5}, 2},
      {"one ask with two tools passes rule 5",
       {ask("2025-01-01 09:00:00", {"mail.list"}), ask("2025-01-02 09:00:00", {"mail.list", "mail.read"})},
       {},
       2},
      {"rules 3 and 5 together", {ask("2025-01-01 09:00:00", {"a.b"}), ask("2025-01-01 09:30:00", {"a.b"})},
       {kRule3, kRule5}, 2},
      {"no ask from the person: rule 1 alone", {cli, no_source}, {kRule1}, 0},
      {"the relay workbench needs no source", {relay, ask("2025-01-01 09:00:00")}, {}, 2},
      {"only replies: rule 2", {reply, reply}, {kRule2}, 0},
      {"one real ask and replies: only the count",
       {ask("2025-01-01 09:00:00"), reply, reply},
       {"fewer than two real asks behind it (1 of 3)"},
       1},
      {"a failed outcome is no real ask", {ask("2025-01-01 09:00:00"), failed},
       {"fewer than two real asks behind it (1 of 2)"}, 1},
      {"nothing behind it", {}, {kRule1}, 0},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so a count that was left unset would show, even for the
    // empty history.
    std::size_t real = 99;
    EXPECT_EQ(gate_reasons(c.rows, real), c.reasons) << c.what;
    EXPECT_EQ(real, c.real_asks) << c.what;
  }
}

TEST(QualityGateSelection, IntegerTrajectoryIdsElseTheProposedSkill) {
  struct Case {
    std::optional<std::string> provenance;
    std::string condition;
  };
  // Strings and fractions are dropped from the id list while a negative integer stays. When no
  // integer is left, or the provenance is no object, not JSON or absent, the name is used.
  const std::vector<Case> cases = {
      {R"({"trajectory_ids": [7, "8", 3.5, 12, -1]})", "t.id IN (7,12,-1)"},
      {R"({"trajectory_ids": ["7", "8"]})", "t.proposed_skill = ?1"},
      {R"({"trajectory_ids": []})", "t.proposed_skill = ?1"},
      {R"({"trajectory_ids": 7})", "t.proposed_skill = ?1"},
      {R"([7, 8])", "t.proposed_skill = ?1"},
      {"not json", "t.proposed_skill = ?1"},
      {std::nullopt, "t.proposed_skill = ?1"},
  };
  for (const auto& c : cases) {
    bool binds = false;
    EXPECT_EQ(gate_condition(c.provenance, binds), c.condition) << c.provenance.value_or("<none>");
    // The flag must agree with the text, because select_rows relies on it to decide whether to
    // bind the name.
    EXPECT_EQ(binds, c.condition.ends_with("?1"));
  }
}

}  // namespace
}  // namespace orv::skill_proposer
