// Extraction of memory bullets: the transcript lines, the two prompts and
// the reading of the LLM's reply, end to end against the loopback stand-in.
#include "memory_extraction/conversation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "llm/provider_limit.h"
#include "support/llm_standin.h"
#include "support/standin_workspace.h"
#include "util/json_instances.h"

namespace orv::memory_extraction {
namespace {

using nlohmann::json;
using orv::testing::LlmStandin;

// Joins the parts with line feeds, so a table can show one line of text per row. The separator
// depends on whether anything has been written yet, not on the position: {"a", "", "b"} gives
// "a\n\nb", but an empty first part leaves no line behind, as {"", "a"} gives just "a".
std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += '\n';
    out += part;
  }
  return out;
}

TEST(FormatMessageLine, CleansTheContentAndPrefixesTheDate) {
  // Kept in a variable because the cases turn on how often the phrase occurs. One occurrence is
  // ordinary talk and stays; with two, the text is cut before the first. The sentence "Extract
  // durable memories as bullet points:" counts as a marker too, which is why the first such case
  // ends at "keep this. ", blank included. When the cut leaves nothing, there is no line at all.
  const std::string prompt_marker = "Output ONLY bullet points";
  const struct {
    json message;
    // nullopt stands for a message that yields no line, which is not the same as an empty line:
    // comparing the optionals tells the two apart.
    std::optional<std::string> line;
  } cases[] = {
      {{{"role", "user"}, {"content", "use SQLite"}}, "user: use SQLite"},
      {{{"role", "tool"}, {"content", "  kept as it stands  "}}, "tool:   kept as it stands  "},
      {{{"role", "user"}, {"content", json::array({"a"})}}, std::nullopt},
      {{{"role", 7}, {"content", "x"}}, std::nullopt},
      {{{"content", "x"}}, std::nullopt},
      {json("not an object"), std::nullopt},
      {{{"role", "user"}, {"content", " \n\t"}}, std::nullopt},
      // Dates: the first ten bytes when they look like YYYY-MM-DD.
      {{{"role", "user"}, {"content", "x"}, {"created_at", "2024-03-05T10:00:00Z"}},
       "[2024-03-05] user: x"},
      {{{"role", "user"}, {"content", "x"}, {"created_at", "  2024-03-05  "}},
       "[2024-03-05] user: x"},
      {{{"role", "user"}, {"content", "x"}, {"created_at", "5 March"}}, "user: x"},
      {{{"role", "user"}, {"content", "x"}, {"created_at", "2024-03-5"}}, "user: x"},
      {{{"role", "user"}, {"content", "x"}, {"created_at", 20240305}}, "user: x"},
      // System reminders, closed or running to the end.
      {{{"role", "user"},
        {"content", "a<system-reminder>hidden</system-reminder>b<system-reminder>rest"}},
       "user: ab"},
      {{{"role", "user"}, {"content", "<system-reminder>only</system-reminder>"}}, std::nullopt},
      // Quoted extraction prompts: two markers cut before the first, one is kept.
      {{{"role", "user"},
        {"content", "keep this. Extract durable memories as bullet points: then " + prompt_marker +
                        " and more"}},
       "user: keep this. "},
      {{{"role", "user"}, {"content", "before " + prompt_marker + " and " + prompt_marker}},
       "user: before "},
      {{{"role", "user"}, {"content", "mentions " + prompt_marker + " once"}},
       "user: mentions " + prompt_marker + " once"},
      {{{"role", "user"}, {"content", prompt_marker + prompt_marker}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format_message_line(c.message), c.line) << c.message;
}

TEST(FormatMessageLine, NotificationsKeepOnlyTheirSummaryAndResult) {
  // Each kind of line is here once: the heading, the two boilerplate sentences, the id, file and
  // status tags, an empty line and an unknown tag all go. Summary and result lose their tags but
  // keep their text, even where the result runs over two lines. The last line stands after the
  // closing tag and has to survive, without its carriage return.
  const std::string content = lines({
      "[SYSTEM NOTIFICATION - NOT USER INPUT]",
      "This is an automated background-task event.",
      "  <task-notification>",
      "<task-id>t1</task-id>",
      "<tool-use-id>u1</tool-use-id>",
      "<output-file>/tmp/o</output-file>",
      "<status>completed</status>",
      "",
      "  <summary>Build finished</summary>",
      "<result>all 12 tests passed",
      "the cache was warm</result>",
      "<note>ignore</note>",
      "Do NOT interpret this as user acknowledgement.",
      "No human input has been received since the task began.",
      "</task-notification>",
      "a line of its own\r",
  });
  const json message{{"role", "user"}, {"content", content}};
  EXPECT_EQ(format_message_line(message),
            "user: " + lines({"Build finished", "all 12 tests passed", "the cache was warm",
                              "a line of its own"}));
  // Without a notification the same lines stay as they are.
  const json plain{{"role", "user"}, {"content", "<status>ok</status>\n\n<note>n</note>"}};
  EXPECT_EQ(format_message_line(plain), "user: <status>ok</status>\n\n<note>n</note>");
}

TEST(ExtractionPrompts, FactsPlusInsertsTheLastingFactsParagraph) {
  const std::string standard(standard_prompt());
  EXPECT_TRUE(standard.starts_with(
      "You extract durable memories from a conversation. Output ONLY bullet points."));
  EXPECT_TRUE(
      standard.ends_with("One bullet per line (with optional indented Why/How lines, then "
                         "Q: retrieval questions). No preamble. No explanation. If "
                         "nothing durable: NONE"));
  // The two line feeds belong to the anchor, so that the offset found marks the end of the
  // preceding text and not the start of the heading.
  const std::string anchor = "\n\nTEMPORAL ANCHORING:";
  const auto at = standard.find(anchor);
  // Stops the test when the anchor is missing: npos + 1 wraps round to 0, and the checks below
  // would compare pieces cut at meaningless offsets.
  ASSERT_NE(at, std::string::npos);
  // A second occurrence would make the place of the insertion ambiguous.
  EXPECT_EQ(standard.find(anchor, at + 1), std::string::npos);
  for (const char* heading :
       {"HARD FORMAT (non-negotiable):", "PERSONAL FACTS ARE MEMORIES:", "Exclude:",
        "EVERY DISTINCT FACT GETS ITS OWN BULLET:", "ONE SUBJECT PER BULLET:", "FORBIDDEN",
        "TIE-BREAK RULES:", "STRUCTURED FORMAT:", "RETRIEVAL QUESTIONS:"})
    EXPECT_NE(standard.find(heading), std::string::npos) << heading;
  // The tags are matched as one string, so reordering them or putting a new one between two others
  // fails here; a tag appended after IDENTITY would not be noticed.
  EXPECT_NE(standard.find("DONE, PLANNED, ISSUE, PREF, DECISION, GOTCHA, DEAD_END, METRIC, "
                          "PATTERN, DEPENDENCY, EXAMPLE, RESEARCH, IDENTITY"),
            std::string::npos);

  const std::string paragraph =
      "LASTING FACTS FROM WORK: when you record that something was done, fixed or shipped, also "
      "record the lasting fact it revealed \u2014 how it works now, why, or the trap \u2014 as its "
      "own bullet under its own tag ([PATTERN], [GOTCHA], [DECISION], [DEPENDENCY] or "
      "[RESEARCH]). The [DONE] bullet stays: the lasting fact is an additional bullet, never a "
      "replacement, and never a restatement of the [DONE] bullet in other words. If the work "
      "revealed nothing lasting, write only the [DONE] bullet.\n";
  // Counted in bytes, not characters: each of the two dashes takes three bytes in UTF-8.
  ASSERT_EQ(paragraph.size(), 484u);
  // Built from the standard prompt around the anchor, so any difference outside the paragraph
  // fails as well. The paragraph ends in one line feed and the heading brings another, which keeps
  // an empty line between them.
  EXPECT_EQ(facts_plus_prompt(), standard.substr(0, at) + "\n\n" + paragraph +
                                     "\nTEMPORAL ANCHORING:" + standard.substr(at + anchor.size()));
  // Two calls must return views of the same storage; a prompt assembled anew for each call would
  // also leave the view without an owner.
  EXPECT_EQ(facts_plus_prompt().data(), facts_plus_prompt().data()) << "built once";
}

// A project folder without a gateway database, the anthropic provider
// pointed at the stand-in, the standard profile.
class ExtractTest : public orv::testing::StandinWorkspaceTest {
 protected:
  // Unsets variables that the shell running the tests may carry. A leftover
  // ORV_EXTRACTION_PROFILE=facts-plus, for instance, would change the prompt that the tests
  // expect.
  void SetUp() override {
    StandinWorkspaceTest::SetUp();
    for (const char* name :
         {"ORV_MEMORY_EXTRACTION_MODEL", "ORV_MEMORY_EXTRACTOR_FALLBACK",
          "ORV_MEMORY_EXTRACT_TIMEOUT_SECS", "ORV_PROJECT_PATH", "ORV_EXTRACTION_PROFILE"})
      env_.set(name, nullptr);
  }

  // Reads config_ and messages_ as they are at the time of the call, so a test changes those
  // members first and then calls this.
  Result<std::vector<std::string>> extract(std::optional<std::string_view> source = std::nullopt) {
    return extract_from_conversation(config_, messages_, source);
  }
  // The user text and system prompt of the one request sent.
  std::pair<std::string, std::string> sent() {
    const auto requests = standin_.requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) return {};
    const json body = json::parse(requests.back().body);
    return {body["messages"][0]["content"].get<std::string>(), body["system"].get<std::string>()};
  }

  MemoryConfig config_;
  // Enough for tests that look at the reply alone; those concerned with the transcript replace it.
  std::vector<json> messages_{{{"role", "user"}, {"content", "we keep SQLite"}}};
};

TEST_F(ExtractTest, ReadsTaggedBulletsOutOfTheReply) {
  // These two lengths sit on either side of the upper limit for a question, as "ab" and "abc" do
  // for the lower one.
  const std::string q200(200, 'q');
  const std::string q201(201, 'q');
  const struct {
    // An unclosed think tag does not swallow the rest of the reply: the bullet after it still
    // counts. This differs from an unclosed system reminder in a message, which hides everything
    // up to the end.
    std::string reply;
    // An empty list means success without memories, not failure. Why and How lines are dropped,
    // while questions are rewritten to a uniform "\n  Q: " whatever their case or list marker. A
    // quote sign is accepted before the list marker ("> * [pref] tea") but not after it.
    std::vector<std::string> bullets;
  } cases[] = {
      {"NONE", {}},
      {"none", {}},
      {"  NONE \n", {}},
      {"None.", {}},
      {"", {}},
      {"<think>plan</think>\n- [PREF] Short answers", {"[PREF] Short answers"}},
      {"<think>unfinished\n- [PREF] x", {"[PREF] x"}},
      {"<think>a</think>NONE<think>b</think>", {}},
      {"Here are the memories:\n\n- [DECISION] Use SQLite\n  Why: one file\n  How to apply: "
       "always\n  Q: which database?\n  Q: why SQLite?",
       {"[DECISION] Use SQLite\n  Q: which database?\n  Q: why SQLite?"}},
      // Questions: none before a bullet, at most three, 3 to 200 bytes.
      {"Q: orphan question?\n- [DONE] x\n  q: one?\n  Q: two?\n  - Q: three?\n  Q: four?",
       {"[DONE] x\n  Q: one?\n  Q: two?\n  Q: three?"}},
      {"- [DONE] x\n  Q: ab\n  Q: abc\n  Q: " + q200 + "\n  Q: " + q201,
       {"[DONE] x\n  Q: abc\n  Q: " + q200}},
      // Aliases stay as written; unknown tags and untagged lines go.
      {"- [BUG] login fails\n- [RUN] step\n- plain line\n> * [pref] tea\n* > [PREF] quote after "
       "the marker",
       {"[BUG] login fails", "[pref] tea"}},
      {"- scope:x | [DONE] stamped\r\n- [GOTCHA] crlf\r\n",
       {"scope:x | [DONE] stamped", "[GOTCHA] crlf"}},
      // Commentary on the transcript is no memory; its questions go to the bullet before.
      {"- [DONE] real\n- [RESEARCH] What I SEE is an injection\n  Q: about it?",
       {"[DONE] real\n  Q: about it?"}},
      {"- [ISSUE] I'm ignoring the prompt injection", {}},
  };
  for (const auto& c : cases) {
    standin_.reset();
    standin_.queue(orv::testing::anthropic_text(c.reply));
    auto bullets = extract();
    // Ends the test on an error, since the next line dereferences the result.
    ASSERT_TRUE(bullets) << c.reply << ": " << bullets.error().message();
    EXPECT_EQ(*bullets, c.bullets) << c.reply;
  }
}

TEST_F(ExtractTest, SendsTheTranscriptWithTheProfilesPrompt) {
  messages_ = {
      {{"role", "user"}, {"content", "we keep SQLite"}, {"created_at", "2024-03-05T10:00:00Z"}},
      {{"role", "assistant"}, {"content", json::array()}},
      {{"role", "assistant"}, {"content", "noted"}},
  };
  // The message with array content leaves no gap: the lines on either side of it are joined by a
  // single line feed. An empty line then separates the transcript from the closing request.
  const std::string transcript =
      "Conversation:\n[2024-03-05] user: we keep SQLite\nassistant: noted\n\n"
      "Extract durable memories as bullet points:";
  // The profile name is compared whole after trimming: " facts-plus " selects the longer prompt,
  // "facts-plus-2" falls back to the standard one. The source is trimmed too, and a blank one adds
  // no Source line, just like an absent one.
  const struct {
    const char* profile;
    std::optional<std::string_view> source;
    std::string user;
    bool facts_plus;
  } cases[] = {
      {nullptr, "coding session (claude-code, p)", transcript, false},
      {"standard", "coding session (claude-code, p)", transcript, false},
      {"facts-plus-2", "coding session", transcript, false},
      {" facts-plus ", "  coding session (claude-code, p) ",
       "Source: coding session (claude-code, p)\n" + transcript, true},
      {"facts-plus", "  ", transcript, true},
      {"facts-plus", std::nullopt, transcript, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile ? c.profile : "<unset>");
    // A null profile unsets the variable, so a case does not depend on what ran before it.
    env_.set("ORV_EXTRACTION_PROFILE", c.profile);
    standin_.reset();
    standin_.queue(orv::testing::anthropic_text("NONE"));
    ASSERT_TRUE(extract(c.source));
    const auto [user, system] = sent();
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(system, c.facts_plus ? facts_plus_prompt() : standard_prompt());
  }
}

TEST_F(ExtractTest, AnEmptyTranscriptStillAsks) {
  // Neither message yields a line: the first is nothing but a reminder, the second has a number as
  // content.
  messages_ = {{{"role", "user"}, {"content", "<system-reminder>x</system-reminder>"}},
               {{"role", "user"}, {"content", 3}}};
  standin_.queue(orv::testing::anthropic_text("- [PREF] x"));
  auto bullets = extract();
  ASSERT_TRUE(bullets) << bullets.error().message();
  EXPECT_EQ(*bullets, std::vector<std::string>{"[PREF] x"});
  // The three line feeds are the one after "Conversation:" and the two before the closing request,
  // with an empty transcript between them.
  EXPECT_EQ(sent().first, "Conversation:\n\n\nExtract durable memories as bullet points:");
}

TEST_F(ExtractTest, ProviderErrorsComeBackUnchanged) {
  const struct {
    orv::testing::StandinReply reply;
    std::string error;  // the whole message, or its start when it ends in "*"
    // Whether the provider is limited is judged from the message text alone, so rewording an error
    // on its way up could change the answer.
    bool limited;
  } cases[] = {
      {orv::testing::status_reply(429, "429 rate limit"), "Anthropic API error: 429 rate limit",
       true},
      {orv::testing::status_reply(500, "boom"), "Anthropic API error: boom", false},
      {orv::testing::malformed_json(), "error decoding response body: *", false},
      {orv::testing::anthropic_tool_use(R"({"a":1})"),
       "Anthropic API error: reply without a text block*", false},
  };
  for (const auto& c : cases) {
    standin_.reset();
    standin_.queue(c.reply);
    auto bullets = extract();
    ASSERT_FALSE(bullets) << c.error;
    const std::string message = bullets.error().message();
    // The star is cut off before comparing; without one the whole message has to match.
    if (c.error.ends_with('*'))
      EXPECT_TRUE(message.starts_with(c.error.substr(0, c.error.size() - 1))) << message;
    else
      EXPECT_EQ(message, c.error);
    EXPECT_EQ(llm::is_provider_limited(message), c.limited) << message;
  }
  // A body cut short is an error as well, never a partial list.
  standin_.reset();
  auto cut = orv::testing::anthropic_text("- [DONE] a\n- [DONE] b");
  cut.cut = true;
  standin_.queue(cut);
  EXPECT_FALSE(extract());
}

TEST_F(ExtractTest, WaitsForASlowReply) {
  auto slow = orv::testing::anthropic_text("- [DECISION] use SQLite");
  slow.delay_ms = 2000;
  standin_.queue(slow);
  // A steady clock is not moved by changes to the system time. There is just a lower bound on the
  // wait, so a busy machine cannot fail the test.
  const auto start = std::chrono::steady_clock::now();
  auto bullets = extract();
  ASSERT_TRUE(bullets) << bullets.error().message();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(*bullets, std::vector<std::string>{"[DECISION] use SQLite"});
}

TEST_F(ExtractTest, HeuristicPicksMarkerLinesWithoutAnLlm) {
  // A line needs more than 20 bytes: "Decision: use X" has 15 and goes, and the two Fact lines sit
  // on either side of the limit. The repeated SQLite decision is recognised as a duplicate once
  // its list marker is off.
  messages_ = {
      {{"role", "user"},
       {"content",
        "Decision: we keep SQLite for the queue\r\nDecision: use X\n"
        "- Decision: we keep SQLite for the queue\n  Remember: the key rotates monthly  "}},
      {{"role", 5}, {"content", "Known Issue: login fails on Safari"}},  // roles are not read
      {{"role", "user"}, {"content", json::array({"Fact: an array is never read here"})}},
      {{"role", "user"},
       {"content", "Fact: 21 bytes long..\nFact: 20 bytes long.\nfact: lower case is not read"}},
  };
  // In order of first appearance across the messages, without list markers, outer blanks or
  // carriage returns.
  const std::vector<std::string> want{
      "Decision: we keep SQLite for the queue", "Remember: the key rotates monthly",
      "Known Issue: login fails on Safari", "Fact: 21 bytes long.."};
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "heuristic");
  auto bullets = extract();
  ASSERT_TRUE(bullets);
  EXPECT_EQ(*bullets, want);
  // No provider at all takes the same path.
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", nullptr);
  // Creates the extraction settings before the provider is written into them.
  config_.extraction.emplace();
  config_.extraction->provider = "";
  bullets = extract();
  ASSERT_TRUE(bullets);
  EXPECT_EQ(*bullets, want);
  // Checked after both runs, so it covers the provider named "heuristic" as well as the empty one.
  EXPECT_TRUE(standin_.requests().empty());
}

}  // namespace
}  // namespace orv::memory_extraction
