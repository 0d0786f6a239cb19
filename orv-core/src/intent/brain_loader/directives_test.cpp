// Reading directives and shareable context from tools' answers, and one
// routed intent run against the fixture MCP server (its answers from a
// fixture file), with the directive stored beside the mapping.
#include "brain_loader/directives.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "brain_loader/loader.h"
#include "brain_loader/orchestration.h"
#include "support/brain_project.h"
#include "support/scoped_env.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;

// The reader's reason follows this prefix, so the tests compare the prefix and the fixed end of
// the line rather than the reason.
const std::string kRejected =
    "[Orchestration] an `orchestration` directive was present but REJECTED: ";

// The next intent doubles as a marker: a test gives each place its own text and reads next_intent
// to see which place won.
json immediate(std::string next) {
  return {{"execution_type", "immediate"},
          {"user_choice_required", false},
          {"next_intent", std::move(next)}};
}

// Covers only whether a form is accepted; the values that come out are checked in the next test.
TEST(DirectiveReader, ReadsTheObjectAndArrayFormsAndRefusesWhatTheyDoNotAllow) {
  struct Case {
    const char* name;
    const char* text;
    bool reads;
  };
  // The rows pin these rules: the mode and user_choice_required must be present, mode names are
  // lower case, a mode may be a one-key object if its value is null, unknown members are ignored
  // and null optionals accepted. Array forms need their full length even when the last values are
  // null: seven for a directive, three for an option.
  const std::vector<Case> cases = {
      {"minimal", R"({"execution_type":"parallel","user_choice_required":false})", true},
      {"extra members",
       R"({"execution_type":"immediate","user_choice_required":true,"x":1,"next_intent":"go"})",
       true},
      {"mode as a one-key object",
       R"({"execution_type":{"sequential":null},"user_choice_required":false})", true},
      {"mode object with a value",
       R"({"execution_type":{"sequential":1},"user_choice_required":false})", false},
      {"capitalised mode", R"({"execution_type":"Parallel","user_choice_required":false})", false},
      {"unknown mode", R"({"execution_type":"later","user_choice_required":false})", false},
      {"no user_choice_required", R"({"execution_type":"immediate"})", false},
      {"no execution_type", R"({"user_choice_required":false})", false},
      {"null execution_type", R"({"execution_type":null,"user_choice_required":false})", false},
      {"text user_choice_required", R"({"execution_type":"immediate","user_choice_required":"no"})",
       false},
      {"number next_intent",
       R"({"execution_type":"immediate","user_choice_required":false,"next_intent":3})", false},
      {"null optionals",
       R"({"execution_type":"immediate","user_choice_required":false,"next_intent":null,"options":null})",
       true},
      {"options not an array",
       R"({"execution_type":"parallel","user_choice_required":false,"options":{}})", false},
      {"option without intent",
       R"({"execution_type":"parallel","user_choice_required":false,"options":[{"label":"a"}]})",
       false},
      {"option as three values",
       R"({"execution_type":"parallel","user_choice_required":false,"options":[["A","a",null]]})",
       true},
      {"option as two values",
       R"({"execution_type":"parallel","user_choice_required":false,"options":[["A","a"]]})",
       false},
      {"seven values", R"(["go",null,"immediate",false,null,null,null])", true},
      {"six values", R"(["go",null,"immediate",false,null,null])", false},
      {"a bare text", R"("parallel")", false},
  };
  for (const auto& c : cases) {
    // json::parse throws on malformed text, so a typing slip in a row fails the test instead of
    // passing for a refusal.
    auto read = read_orchestration_directive(json::parse(c.text));
    // The reason may be asked for only when the read failed, so a row that is wrongly accepted
    // prints its name alone.
    EXPECT_EQ(read.has_value(), c.reads) << c.name << (read ? "" : ": " + read.error().chain());
  }
}

// The array form fixes the order: next_intent, parameters, execution_type, user_choice_required,
// options, context_data, conditions. The three free-form objects all differ, so two swapped
// positions would show. The option inside is written as an object, so the two forms can be mixed.
TEST(DirectiveReader, KeepsEveryMemberOfTheTable) {
  auto read = read_orchestration_directive(json::parse(
      R"(["go",{"p":1},"conditional",true,[{"label":"A","intent":"run a","parameters":{"k":2}}],{"c":3},{"if":"x"}])"));
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(read->next_intent, "go");
  EXPECT_EQ(read->parameters, json({{"p", 1}}));
  EXPECT_EQ(read->execution_type, OrchestrationMode::Conditional);
  EXPECT_TRUE(read->user_choice_required);
  // The options are optional, so this and the size check must stop the test before element 0 is
  // touched.
  ASSERT_TRUE(read->options);
  ASSERT_EQ(read->options->size(), 1u);
  EXPECT_EQ((*read->options)[0].label, "A");
  EXPECT_EQ((*read->options)[0].intent, "run a");
  EXPECT_EQ((*read->options)[0].parameters, json({{"k", 2}}));
  EXPECT_EQ(read->context_data, json({{"c", 3}}));
  EXPECT_EQ(read->conditions, json({{"if", "x"}}));
}

// Searches one answer at a time with the debug notes off, so what standard error holds is the
// report of a refused root or nothing.
class DirectiveSearch : public ::testing::Test {
 protected:
  // Takes DEBUG out of the environment; if it were inherited from the shell, the notes would break
  // the tests that expect an empty standard error.
  void SetUp() override { env_.set("DEBUG", nullptr); }
  // The directive found and what standard error got meanwhile.
  std::pair<std::optional<OrchestrationDirective>, std::string> search(const json& answer) {
    ::testing::internal::CaptureStderr();
    auto found = extract_orchestration_directive(answer);
    return {std::move(found), ::testing::internal::GetCapturedStderr()};
  }
  orv::testing::EnvGuard env_;
};

// Shows the order two places at a time. In the first two blocks both directives are valid, so only
// their place decides: the root beats "result", and "result" beats "content".
TEST_F(DirectiveSearch, TheFirstPlaceWithAValidDirectiveWins) {
  {
    auto [found, err] = search(
        {{"orchestration", immediate("root")}, {"result", {{"orchestration", immediate("deep")}}}});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->next_intent, "root");
    EXPECT_EQ(err, "");
  }
  {
    auto [found, err] =
        search({{"result", {{"orchestration", immediate("deep")}}},
                {"content", json::array({{{"orchestration", immediate("content")}}})}});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->next_intent, "deep");
  }
  {
    // An invalid result-level directive is passed over without a word.
    auto [found, err] =
        search({{"result", {{"orchestration", "parallel"}}},
                {"content", json::array({{{"orchestration", immediate("content")}}})}});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->next_intent, "content");
    EXPECT_EQ(err, "");
  }
  {
    // Both deeper places are present but hold no directive, which gives none without a message.
    auto [found, err] =
        search({{"content", json::array({{{"text", "hi"}}})}, {"result", json::object()}});
    EXPECT_FALSE(found);
    EXPECT_EQ(err, "");
  }
  // An array as the whole answer has no members to look up, so the directive object inside it is
  // not found.
  EXPECT_FALSE(search(json::array({immediate("x")})).first);
}

// The root is a bare text, which the reader refuses. DEBUG is unset here, so the line that still
// appears does not depend on it.
TEST_F(DirectiveSearch, ARejectedRootIsSaidAlwaysAndTheSearchGoesOnToTheContent) {
  auto [found, err] = search(
      {{"orchestration", "parallel"},
       {"content", json::array({{{"text", "plain"}}, {{"orchestration", immediate("next")}}})}});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->next_intent, "next");
  EXPECT_EQ(found->execution_type, OrchestrationMode::Immediate);
  ASSERT_TRUE(err.starts_with(kRejected)) << err;
  EXPECT_TRUE(
      err.ends_with(". Valid execution_type: immediate | conditional | parallel | sequential\n"))
      << err;
  // One newline in all: the reader's reason stays on the same line, and the search that goes on
  // adds no further message.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(DirectiveSearch, DebugNamesTheContentIndexThatYieldedTheDirective) {
  // Undoes the unset of SetUp, so the notes reach the captured text in both searches below.
  env_.set("DEBUG", "");
  auto [found, err] = search(
      {{"content", json::array({{{"text", "plain"}}, {{"orchestration", immediate("next")}}})}});
  ASSERT_TRUE(found);
  EXPECT_NE(err.find("🔍 [Orchestration] Parsing response for orchestration directive\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("✅ [Orchestration] Found content[1] orchestration directive\n"),
            std::string::npos)
      << err;
  // Element 0 has no "orchestration" member, so it is passed over before a note is written for it.
  EXPECT_EQ(err.find("content[0]"), std::string::npos) << err;
  auto [none, quiet] = search(json::object());
  EXPECT_NE(quiet.find("ℹ️ [Orchestration] No orchestration directive found in response\n"),
            std::string::npos);
}

TEST(ShareableContext, IsTheMemberAsItIsElseReadFromTheFirstContentText) {
  // Builds an answer with one text element per string, so a row can put its words in the first
  // element or in a later one.
  auto content = [](std::vector<std::string> texts) {
    json items = json::array();
    for (auto& t : texts) items.push_back({{"type", "text"}, {"text", t}});
    return json{{"content", items}};
  };
  struct Case {
    const char* name;
    json answer;
    // nullopt stands for no context at all, while json(nullptr) stands for a context that is JSON
    // null; the two must not compare equal.
    std::optional<json> expected;
  };
  // The text of the first row would give a summary and a success flag by itself, so the 5 shows
  // that the member wins outright. "CPU usage completed" counts as metrics because of "usage", not
  // "CPU": that is why "CPU at 5" gives nothing while "cpu at 5" gives a summary.
  const std::vector<Case> cases = {
      {"a number member",
       {{"shareable_context", 5}, {"content", content({"CPU usage completed"})["content"]}},
       json(5)},
      {"a null member", {{"shareable_context", nullptr}}, json(nullptr)},
      {"metrics and success", content({"CPU usage completed"}),
       json{{"metrics_summary", "CPU usage completed"}, {"success_detected", true}}},
      {"capital CPU alone", content({"CPU at 5"}), std::nullopt},
      {"lower cpu", content({"cpu at 5"}), json{{"metrics_summary", "cpu at 5"}}},
      {"an error", content({"the step failed"}), json{{"error_detected", true}}},
      {"nothing of note", content({"all fine"}), std::nullopt},
      {"only the second text counts not", content({"all fine", "memory success"}), std::nullopt},
      {"empty content", {{"content", json::array()}}, std::nullopt},
      {"text not a string", {{"content", json::array({{{"text", 3}}})}}, std::nullopt},
      {"not an object", json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_shareable_context(c.answer), c.expected) << c.name;
}

// Four ways to get none: no parameters, text that is not JSON, no "orchestration" member, and a
// mode with a capital letter. One capture spans all four, so a message from a single one would
// fail the test, unlike a refused root in an answer, which is reported.
TEST(StoredDirective, ComesFromTheOrchestrationMemberAndIsElseNoneWithoutAWord) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(stored_directive(std::nullopt));
  EXPECT_FALSE(stored_directive("{not json"));
  EXPECT_FALSE(stored_directive(R"({"city":"Paris"})"));
  EXPECT_FALSE(stored_directive(
      R"({"orchestration":{"execution_type":"Parallel","user_choice_required":false}})"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto found = stored_directive(
      R"({"orchestration":{"execution_type":"immediate","user_choice_required":false,"next_intent":"go"}})");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->next_intent, "go");
}

// run_intent against the fixture server, whose tools answer from a file.
class RunIntent : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    // Stops here if the base set-up failed, since the steps below build on its directory.
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    const auto answers = dir_.path() / "answers.json";
    // An entry that is plain text comes back as the text of the answer's first content element; an
    // entry that is an object serves as the whole answer, which lets "directed" carry a directive
    // at its root.
    std::ofstream(answers) << json{
        {"plain", "CPU usage completed"},
        {"directed", {{"content", json::array({{{"type", "text"}, {"text", "done"}}})},
                      {"orchestration", immediate("from the answer")}}},
    }.dump();
    // tool_error has no entry in the answers file; its failure text comes from the parameters
    // given with the call.
    ASSERT_NO_FATAL_FAILURE(add_fixture_server("fx",
                                               {"--brain-tools", "--answers", answers.string()},
                                               {{"plain", "", obj(json::object())},
                                                {"directed", "", obj(json::object())},
                                                {"tool_error", "", obj(json::object())}}));
    open_loader();
  }
  // Each run gets a new context, so nothing that one call shares can reach the next within a test.
  Result<IntentOutcome> run(std::string_view tool, std::optional<std::string> parameters) {
    return loader_->run_intent(parameters, "fx", tool, "a sentence",
                               std::make_shared<ExecutionContext>(), false);
  }
};

// The text holds both "usage" and "completed", so one answer gives a summary and a success flag,
// and it carries no directive.
TEST_F(RunIntent, PacksTheAnswerItsTimeAndItsShareableContext) {
  auto outcome = run("plain", std::nullopt);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(outcome->server, "fx");
  EXPECT_EQ(outcome->tool, "plain");
  EXPECT_EQ(outcome->result["content"][0]["text"], "CPU usage completed");
  EXPECT_FALSE(outcome->directive);
  EXPECT_EQ(outcome->shareable_context,
            json({{"metrics_summary", "CPU usage completed"}, {"success_detected", true}}));
  // The time varies from run to run, so only its sign can be checked.
  EXPECT_GT(outcome->duration_ms, 0.0);
}

// The same stored directive goes with two tools: "plain" answers without one, so the stored one is
// used, while "directed" brings its own, which wins.
TEST_F(RunIntent, TheStoredDirectiveServesOnlyWhenTheAnswerHasNone) {
  const std::string stored =
      R"({"orchestration":{"execution_type":"immediate","user_choice_required":false,"next_intent":"stored"}})";
  // Needed for the first run only, because the line that tells a stored directive from an answered
  // one is a debug note.
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  auto from_store = run("plain", stored);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Unset again before the first ASSERT, which may leave the test early.
  env_.set("DEBUG", nullptr);
  ASSERT_TRUE(from_store) << from_store.error().chain();
  ASSERT_TRUE(from_store->directive);
  EXPECT_EQ(from_store->directive->next_intent, "stored");
  EXPECT_NE(
      err.find("🎯 [Orchestration] Found database-driven orchestration directive for fx::plain\n"),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("🎯 [Orchestration] Active orchestration directive for fx::plain\n"),
            std::string::npos);

  auto from_answer = run("directed", stored);
  ASSERT_TRUE(from_answer) << from_answer.error().chain();
  ASSERT_TRUE(from_answer->directive);
  EXPECT_EQ(from_answer->directive->next_intent, "from the answer");

  // Unreadable parameters do not fail the call here; they only mean that there is no stored
  // directive.
  auto garbled = run("plain", "{not json");
  ASSERT_TRUE(garbled) << garbled.error().chain();
  EXPECT_FALSE(garbled->directive);
}

// The text in the parameters comes back inside the error chain, so the tool's own message survives
// the way through run_intent, and no outcome is packed.
TEST_F(RunIntent, AFailedCallIsTheError) {
  auto outcome = run("tool_error", R"({"text":"it broke"})");
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().chain().find("it broke"), std::string::npos) << outcome.error().chain();
}

}  // namespace
}  // namespace orv::brain_loader
