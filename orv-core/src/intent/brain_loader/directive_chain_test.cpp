// The directive chain against the fixture MCP server, whose tools answer
// with directives from a fixture file: what runs and in which order (the
// server's call log), the fan lines and sections, refusals, the budget, the
// user's choice from a real pseudo-terminal and from a pipe, and the hold
// of a mutating tool that a directive named.
#include "brain_loader/directive_chain.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brain_loader/orchestration.h"
#include "support/brain_project.h"
#include "support/pseudo_terminal.h"
#include "support/sql_fixture.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;
using orv::testing::exec;

// The smallest directive the chain follows: one intent to match and run, with no options and no
// prompt. Tests pass it as the first directive, and the fixture's answers embed it to make a chain
// go on.
json immediate(std::string next) {
  return {{"execution_type", "immediate"},
          {"user_choice_required", false},
          {"next_intent", std::move(next)}};
}

// Puts the directive at the root of a tool's answer, the first place
// extract_orchestration_directive looks, so running that tool yields a follow-on for the chain.
json answer_with(std::string text, json directive) {
  return {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})},
          {"orchestration", std::move(directive)}};
}

// Uses the same reader as a tool's answer, so a malformed directive in a test shows up with the
// reader's reason. EXPECT is used because ASSERT cannot return from a function with a value; the
// default directive only lets the test run on.
OrchestrationDirective directive(const json& value) {
  auto read = read_orchestration_directive(value);
  EXPECT_TRUE(read) << read.error().chain();
  return read ? std::move(*read) : OrchestrationDirective{};
}

// Each test gets a project with one server, "fx", whose seven tools are reached by keyword, a
// loader opened over it, and a QueryRun and menu stream of its own.
class DirectiveChain : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    // An ASSERT inside a called function leaves only that function, so this wrapper is what stops
    // SetUp when the base set-up failed.
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    log_fixture_calls();
    const auto answers = dir_.path() / "answers.json";
    // The answer of "loop" names loop again, so its chain has no end of its own. The two forks
    // hand on different intents, which shows whose directive a fan takes. The unnamed stream
    // closes at the end of this statement, so the file is complete before the server is added.
    std::ofstream(answers) << json{
        {"alpha", "alpha ran"},
        {"gamma", "gamma ran"},
        {"loop", answer_with("looping", immediate("loop again"))},
        {"fork_a", answer_with("fork a", immediate("alpha please"))},
        {"fork_b", answer_with("fork b", immediate("gamma please"))},
    }.dump();
    std::vector<records::Tool> tools;
    for (const char* name :
         {"alpha", "gamma", "loop", "fork_a", "fork_b", "send_message", "tool_error"})
      tools.push_back({name, "", obj(json::object())});
    ASSERT_NO_FATAL_FAILURE(
        add_fixture_server("fx", {"--brain-tools", "--answers", answers.string()}, tools));
    // Removes any mappings already there, so no other row of this table can answer a test's words.
    exec(*db_, "DELETE FROM intent_mappings");
    // Keyword and tool name differ for the forks, "send" and "broken": a test's intent uses the
    // keyword, while the call log and the execution path show the tool.
    for (auto [keyword, tool] :
         std::vector<std::pair<const char*, const char*>>{{"alpha", "alpha"},
                                                          {"gamma", "gamma"},
                                                          {"loop", "loop"},
                                                          {"forka", "fork_a"},
                                                          {"forkb", "fork_b"},
                                                          {"send", "send_message"},
                                                          {"broken", "tool_error"}})
      exec(*db_,
           fmt::format("INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) "
                       "VALUES ('{}', 'fx', '{}', 1)",
                       keyword, tool));
    // Comes last, so the server, its tools and the mappings are in place before the loader opens.
    open_loader();
  }

  // Runs the chain; returns what standard error got.
  std::string chain(const json& first, std::string_view query = "the user's sentence",
                    ChoiceInput input = {}) {
    // A null stream would mean standard output, where the menu could not be compared; a test may
    // still pass its own.
    if (!input.out) input.out = &menu_;
    ::testing::internal::CaptureStderr();
    // The chain appends to run_ and nothing here clears it, so a test that runs a second chain
    // assigns a fresh QueryRun first.
    run_directive_chain(*loader_, directive(first), query, false, run_, input);
    return ::testing::internal::GetCapturedStderr();
  }

  // Tool names in the order in which the calls reached the server. A held or refused intent leaves
  // no entry, so this tells what really ran from what was only reported.
  std::vector<std::string> called() const {
    std::vector<std::string> tools;
    for (const auto& line : arrived()) tools.push_back(line["tool"]);
    return tools;
  }

  // Assigning QueryRun{} replaces the context too, since each new one makes its own
  // ExecutionContext.
  QueryRun run_;
  // Keeps the prompt's text apart from standard error, which chain() returns.
  std::ostringstream menu_;
};

// Option B has no matching keyword, so it gets no branch but still counts as requested: 3 asked
// for, 2 ran, 1 did not. The summary section comes after the sections of the branches.
TEST_F(DirectiveChain, AFanRunsTheBranchesThatResolvedInOrderAndSaysWhatDidNot) {
  const std::string err =
      chain({{"execution_type", "parallel"},
             {"user_choice_required", false},
             {"options", json::array({{{"label", "A"}, {"intent", "check alpha"}},
                                      {{"label", "B"}, {"intent", "check nothing"}},
                                      {{"label", "C"}, {"intent", "check gamma"}}})}});
  EXPECT_EQ(called(), (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_NE(err.find("[Orchestration] parallel branch check nothing "), std::string::npos) << err;
  EXPECT_NE(err.find("[Orchestration] fan: 2/3 branch(es) executed\n"), std::string::npos) << err;
  ASSERT_EQ(run_.outputs.size(), 3u);
  EXPECT_NE(run_.outputs[0].find("alpha ran"), std::string::npos) << run_.outputs[0];
  EXPECT_NE(run_.outputs[1].find("gamma ran"), std::string::npos) << run_.outputs[1];
  EXPECT_EQ(run_.outputs[2], "\n_Fan: 2/3 branches ran — 1 did not._\n");
  ASSERT_EQ(run_.executions.size(), 2u);
  EXPECT_TRUE(run_.executions[0].success);
  EXPECT_EQ(run_.executions[1].tool_name, "gamma");
  // Both branches filed into one shared context, in the order they ran.
  EXPECT_EQ(run_.context->execution_path, (std::vector<std::string>{"fx::alpha", "fx::gamma"}));
  EXPECT_FALSE(run_.last_error);
}

// When all branches ran, the summary drops its "did not" tail. A single branch that ran gets
// neither the log line nor a summary section, so only the tool's own section is left.
TEST_F(DirectiveChain, AFullFanSaysAllRanAndASingleBranchSaysNothing) {
  // The options use the array form here: label, intent and parameters, with null for no
  // parameters.
  std::string err = chain({{"execution_type", "sequential"},
                           {"user_choice_required", false},
                           {"options", json::array({json::array({"A", "alpha", nullptr}),
                                                    json::array({"C", "gamma", nullptr})})}});
  EXPECT_NE(err.find("[Orchestration] fan: 2/2 branch(es) executed\n"), std::string::npos) << err;
  ASSERT_EQ(run_.outputs.size(), 3u);
  EXPECT_EQ(run_.outputs[2], "\n_Fan: 2/2 branches ran._\n");

  // Without a fresh run the second chain's section would follow the first chain's three, and the
  // size checked below would be 4.
  run_ = QueryRun{};
  err = chain(immediate("alpha"));
  EXPECT_EQ(err.find("[Orchestration] fan:"), std::string::npos) << err;
  EXPECT_EQ(run_.outputs.size(), 1u);
}

// Both forks answer with a directive. The fan finishes first, then the chain goes on with
// fork_a's, so alpha is called after fork_b. The directive of fork_b, which names gamma, is
// dropped and counted as 1 not taken.
TEST_F(DirectiveChain, TheFirstFollowOnOfAFanIsTakenAndTheOthersAreCounted) {
  const std::string err =
      chain({{"execution_type", "parallel"},
             {"user_choice_required", false},
             {"options", json::array({{{"label", "a"}, {"intent", "forka"}},
                                      {{"label", "b"}, {"intent", "forkb"}}})}});
  EXPECT_EQ(called(), (std::vector<std::string>{"fork_a", "fork_b", "alpha"}));
  EXPECT_NE(err.find("[Orchestration] fan: 2/2 branch(es) executed (1 follow-on directive(s) not "
                     "taken — one chain "
                     "per fan)\n"),
            std::string::npos)
      << err;
}

// Both intents have a mapping, so it is the refusal that keeps them from running. The same text
// goes to standard error, with a prefix and a newline, and to last_error without them.
TEST_F(DirectiveChain, BothOptionsAndNextIntentOnAFanAreRefusedAndNothingRuns) {
  const std::string err =
      chain({{"execution_type", "sequential"},
             {"user_choice_required", false},
             {"next_intent", "alpha"},
             {"options", json::array({{{"label", "C"}, {"intent", "gamma"}}})}});
  const std::string refusal =
      "orchestration directive sets BOTH `options` and `next_intent` under Sequential — they are "
      "alternatives "
      "(next_intent is single-branch shorthand). Pick one.";
  // Compared as a whole, so a further line, such as a fan summary, would fail the test.
  EXPECT_EQ(err, "[Orchestration] directive rejected: " + refusal + "\n");
  EXPECT_TRUE(called().empty());
  EXPECT_TRUE(run_.outputs.empty());
  EXPECT_EQ(run_.last_error, refusal);

  // An immediate directive takes only its next intent.
  run_ = QueryRun{};
  chain({{"execution_type", "immediate"},
         {"user_choice_required", false},
         {"next_intent", "alpha"},
         {"options", json::array({{{"label", "C"}, {"intent", "gamma"}}})}});
  EXPECT_EQ(called(), (std::vector<std::string>{"alpha"}));
}

// An immediate directive can run nothing in two ways: an intent without a match is an error and
// sets last_error, while an absent next_intent ends the chain with no message and no error.
TEST_F(DirectiveChain, AnUnmatchedImmediateIntentIsRefusedAndAMissingOneEndsSilently) {
  std::string err = chain(immediate("nothing here"));
  EXPECT_TRUE(err.starts_with(
      "[Orchestration] directive rejected: No intent found for query: 'nothing here'"))
      << err;
  ASSERT_TRUE(run_.last_error);

  run_ = QueryRun{};
  err = chain({{"execution_type", "immediate"}, {"user_choice_required", false}});
  EXPECT_EQ(err, "");
  EXPECT_TRUE(run_.outputs.empty());
  EXPECT_FALSE(run_.last_error);
}

// "loop" and the answer's "loop again" hit the same keyword, so only the budget stops the chain.
// The first directive counts towards it: nine calls give nine sections, and the directive in the
// ninth answer is dropped without a rejection line.
TEST_F(DirectiveChain, AnEndlessChainRunsNineDirectives) {
  const std::string err = chain(immediate("loop"));
  EXPECT_EQ(called(), std::vector<std::string>(9, "loop"));
  EXPECT_EQ(run_.outputs.size(), 9u);
  EXPECT_EQ(err.find("rejected"), std::string::npos) << err;
}

// A single branch goes unreported only when it ran; here 0 of 1 did, so both the log line and the
// section appear. The failed call leaves no execution record, and its error becomes last_error.
TEST_F(DirectiveChain, AFailingSingleBranchIsTheQuerysLastError) {
  const std::string err = chain(immediate("broken"));
  EXPECT_NE(err.find("[Orchestration] branch fx::tool_error failed: "), std::string::npos) << err;
  EXPECT_NE(err.find("[Orchestration] fan: 0/1 branch(es) executed\n"), std::string::npos) << err;
  EXPECT_EQ(run_.outputs, (std::vector<std::string>{"\n_Fan: 0/1 branches ran — 1 did not._\n"}));
  ASSERT_TRUE(run_.last_error);
  EXPECT_NE(run_.last_error->find("tool broke"), std::string::npos) << *run_.last_error;
  EXPECT_TRUE(run_.executions.empty());
}

// With user_choice_required false no menu is written and the conditions are not evaluated: gamma
// runs although only_if is false.
TEST_F(DirectiveChain, AConditionalWithoutChoiceRunsItsNextIntentWhateverItsConditions) {
  chain({{"execution_type", "conditional"},
         {"user_choice_required", false},
         {"next_intent", "gamma"},
         {"conditions", {{"only_if", false}}}});
  EXPECT_EQ(called(), (std::vector<std::string>{"gamma"}));
  EXPECT_EQ(menu_.str(), "");
}

// Both intents have a mapping, so a choice off by one would show as the wrong tool in the call
// log.
const json kChoice = {{"execution_type", "conditional"},
                      {"user_choice_required", true},
                      {"options", json::array({{{"label", "First"}, {"intent", "alpha"}},
                                               {{"label", "Second"}, {"intent", "gamma"}}})}};
// The full text, range included. It is also written when the choice turns out invalid at once, so
// the invalid line follows it in those tests.
const std::string kMenu = "🎯 **Orchestration Options:**\n1. First\n2. Second\nYour choice (1-2)?\n";
const std::string kInvalid = "❌ Invalid choice, continuing without orchestration.\n";

// A pseudo-terminal whose far end the test types into.
struct Terminal : testing::PseudoTerminal {
  // Bytes written to the master side reach the far end as if typed. The text needs its newline,
  // because a terminal in line mode hands input over only by whole lines.
  void type(std::string_view text) const {
    ASSERT_EQ(::write(master, text.data(), text.size()), ssize_t(text.size()));
  }
};

// The typed line shows what is allowed around the number: blanks on both sides and a plus sign.
// Options count from 1, so 2 is "Second" and gamma runs.
TEST_F(DirectiveChain, AtATerminalTheTypedNumberChoosesTheOption) {
  Terminal terminal;
  ASSERT_GE(terminal.far_end, 0);
  ASSERT_TRUE(::isatty(terminal.far_end));
  // Typed before the chain starts, because the chain blocks this one thread while it waits for a
  // line; the terminal holds the text until then.
  terminal.type("  +2 \n");
  // is_terminal stays unset, so isatty decides from the descriptor itself, and chain() replaces
  // the null stream with menu_.
  chain(kChoice, "the user's sentence", ChoiceInput{terminal.far_end, std::nullopt, nullptr});
  EXPECT_EQ(menu_.str(), kMenu);
  EXPECT_EQ(called(), (std::vector<std::string>{"gamma"}));
}

// 0, -1 and 3 lie outside 1-2, "two" and the empty line are no numbers, and "2x" shows that a
// number with a tail is refused rather than read as 2.
TEST_F(DirectiveChain, AtATerminalAnythingButANumberInRangeIsAnInvalidChoice) {
  for (const char* line : {"0\n", "-1\n", "two\n", "\n", "3\n", "2x\n"}) {
    Terminal terminal;
    ASSERT_GE(terminal.far_end, 0);
    terminal.type(line);
    // menu_ and run_ outlive one turn of the loop; without the reset the second menu would be
    // compared together with the first.
    menu_.str("");
    run_ = QueryRun{};
    chain(kChoice, "the user's sentence", ChoiceInput{terminal.far_end, std::nullopt, nullptr});
    EXPECT_EQ(menu_.str(), kMenu + kInvalid) << line;
    EXPECT_TRUE(run_.outputs.empty()) << line;
  }
  EXPECT_TRUE(called().empty());
}

// The pipe holds "1", a valid answer that would choose alpha if it were read. The menu is still
// written, followed by the invalid line.
TEST_F(DirectiveChain, FromAPipeTheChoiceIsInvalidAtOnceAndNothingIsRead) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "1\n", 2), 2);
  chain(kChoice, "the user's sentence", ChoiceInput{fds[0], std::nullopt, nullptr});
  EXPECT_EQ(menu_.str(), kMenu + kInvalid);
  EXPECT_TRUE(called().empty());
  char left[4] = {};
  // Both bytes must still be in the pipe. Had the chain taken them, this read would block, since
  // the write end is still open.
  EXPECT_EQ(::read(fds[0], left, sizeof left), 2);
  EXPECT_EQ(std::string(left, 2), "1\n");
  ::close(fds[0]);
  ::close(fds[1]);
}

// The slash in the sentence counts only for a tool the user routed, and here the directive's "send
// it" chose the tool. Holding is no error: it gives one result section, and the server sees no
// call.
TEST_F(DirectiveChain, AMutatingToolADirectiveNamedIsHeldEvenAfterASlash) {
  chain(immediate("send it"), "/notify the team");
  ASSERT_EQ(run_.outputs.size(), 1u);
  EXPECT_NE(run_.outputs[0].find("⏸️ HELD — fx::send_message changes external state"),
            std::string::npos)
      << run_.outputs[0];
  EXPECT_TRUE(called().empty());

  // The same sentence routed by the user's own "/" still runs it.
  auto own = loader_->run_intent(std::nullopt, "fx", "send_message", "/notify the team",
                                 std::make_shared<ExecutionContext>(), false);
  ASSERT_TRUE(own) << own.error().chain();
  EXPECT_EQ(called(), (std::vector<std::string>{"send_message"}));
}

// record_outcome takes the outcome by value, so the same object can be changed and filed a second
// time further down.
TEST_F(DirectiveChain, RecordingAnOutcomeFilesItsContextAndReturnsItsDirective) {
  IntentOutcome outcome;
  outcome.server = "fx";
  outcome.tool = "alpha";
  outcome.result = {{"content", json::array({{{"type", "text"}, {"text", "hi"}}})}};
  outcome.shareable_context = json{{"k", 1}};
  outcome.directive = directive(immediate("next"));
  // The record keeps whole milliseconds and cuts the fraction off: 1.9 becomes 1, not 2.
  outcome.duration_ms = 1.9;
  auto next = record_outcome(run_, outcome, true);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->next_intent, "next");
  ASSERT_EQ(run_.executions.size(), 1u);
  EXPECT_EQ(run_.executions[0].execution_time_ms, 1u);
  EXPECT_EQ(run_.executions[0].parameters, json::object());
  // With clean set, the section is just the answer's text and a newline.
  EXPECT_EQ(run_.outputs, (std::vector<std::string>{"hi\n"}));
  EXPECT_EQ(run_.context->shared_data.at("k"), 1);
  EXPECT_EQ(run_.context->execution_path, (std::vector<std::string>{"fx::alpha"}));

  // A negative duration is recorded as 0.
  outcome.duration_ms = -3.0;
  outcome.directive.reset();
  EXPECT_FALSE(record_outcome(run_, outcome, true));
  EXPECT_EQ(run_.executions[1].execution_time_ms, 0u);
}

}  // namespace
}  // namespace orv::brain_loader
