// The fill plan's LLM pass: provider choice, prompt, answer reading and the
// checks on each answered value, then the whole pass against the loopback
// stand-in and a real memory.db.
#include "fill_plan/llm_pass.h"

#include <gtest/gtest.h>

#include "config/memory_config.h"
#include "db/database.h"
#include "fill_plan/plan.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::fill_plan {
namespace {

using nlohmann::json;
using orv::testing::EnvGuard;

// Sets only what a test varies; name, type, placeholder, autocomplete and required keep their
// defaults. With an empty label the field has nothing to describe it unless the test adds a name
// or placeholder.
FormField field(std::string id, std::string label = "", std::vector<std::string> options = {},
                bool multiline = false) {
  FormField f;
  f.id = std::move(id);
  f.label = std::move(label);
  f.options = std::move(options);
  f.multiline = multiline;
  return f;
}

// Tests clear all of these before they start, because a key already set on the machine running
// them would take precedence over the configured provider and change the outcome.
constexpr const char* kProviderVariables[] = {"ORV_FILL_PROVIDER", "ANTHROPIC_API_KEY",
                                              "GROQ_API_KEY",      "GEMINI_API_KEY",
                                              "GOOGLE_API_KEY",    "OPENAI_API_KEY"};

// Pins the precedence: a named provider first, then the first key variable that is set, then the
// configured section. Each row is applied to a cleared environment and compared with the provider
// that results.
TEST(FillProvider, ChoiceFromTheEnvironment) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::optional<std::string> configured;  // the section's provider; none: no section
    std::optional<std::string> expected;    // none: still no section
  };
  // Blank counts as unset: two spaces in ANTHROPIC_API_KEY let GOOGLE_API_KEY win, and a tab in
  // GEMINI_API_KEY leaves OPENAI_API_KEY. The lone byte \xff is not valid UTF-8, so that
  // ORV_FILL_PROVIDER is passed over as well. " Default " is trimmed and lower-cased, then keeps
  // ollama although a Groq key is set.
  const Case cases[] = {
      {{{"GROQ_API_KEY", "g"}, {"OPENAI_API_KEY", "o"}}, std::nullopt, "groq"},
      {{{"GROQ_API_KEY", "g"}, {"OPENAI_API_KEY", "o"}}, "ollama", "groq"},
      {{{"ANTHROPIC_API_KEY", "a"}, {"GROQ_API_KEY", "g"}}, std::nullopt, "anthropic"},
      {{{"ANTHROPIC_API_KEY", "  "}, {"GOOGLE_API_KEY", "k"}, {"OPENAI_API_KEY", "o"}},
       std::nullopt, "google"},
      {{{"GEMINI_API_KEY", "\t"}, {"OPENAI_API_KEY", "o"}}, std::nullopt, "openai"},
      {{{"ORV_FILL_PROVIDER", " Default "}, {"GROQ_API_KEY", "g"}}, "ollama", "ollama"},
      {{{"ORV_FILL_PROVIDER", "DEFAULT"}, {"GROQ_API_KEY", "g"}}, std::nullopt, std::nullopt},
      {{{"ORV_FILL_PROVIDER", " Mistral "}, {"GROQ_API_KEY", "g"}}, "ollama", "mistral"},
      {{{"ORV_FILL_PROVIDER", "  "}, {"OPENAI_API_KEY", "o"}}, "ollama", "openai"},
      {{{"ORV_FILL_PROVIDER", "\xff"}, {"OPENAI_API_KEY", "o"}}, "ollama", "openai"},
      {{}, "ollama", "ollama"},
      {{}, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EnvGuard env;
    // Clearing comes before the row's own values, so nothing from the surroundings or from an
    // earlier row takes part in the choice.
    for (const char* name : kProviderVariables) env.set(name, nullptr);
    for (const auto& [name, value] : c.env) env.set(name, value);
    config::memory_config::MemoryConfig config;
    if (c.configured) {
      config.extraction.emplace();
      config.extraction->provider = *c.configured;
      // 9 differs from the default of 3 expected below, so replacing the whole section instead of
      // only its provider would show.
      config.extraction->max_llm_extractions_per_query = 9;
    }
    choose_fill_provider(config);
    // With "default" or no variable at all, a missing section has to stay missing; continuing here
    // also keeps the checks below from reading an empty optional.
    if (!c.expected) {
      EXPECT_FALSE(config.extraction) << "case " << i;
      continue;
    }
    ASSERT_TRUE(config.extraction) << "case " << i;
    EXPECT_EQ(config.extraction->provider, *c.expected) << "case " << i;
    // Only the provider changes in a section that was there; a new one has
    // every other setting at its default.
    EXPECT_EQ(config.extraction->max_llm_extractions_per_query, c.configured ? 9u : 3u)
        << "case " << i;
  }
}

// Compares the whole prompt byte for byte, so a change in spacing, key order or indentation fails
// here. The keys come out in alphabetical order because nlohmann's json object is sorted by key.
TEST(FillPrompt, PageFieldsAndMemoryLines) {
  FormField state = field("st", "State", {"CA", "NY"});
  state.required = true;
  state.autocomplete = "shipping address-level1";
  // With label and placeholder both empty, the described label has to come from the name:
  // "short_bio-text" is shown as "short bio text".
  FormField bio = field("bio", "", {}, true);
  // The multiline flag wins over this type, which is why the expected text says "textarea".
  bio.type = "text";
  bio.name = "short_bio-text";
  bio.placeholder = "";
  // 299 one-byte characters and a two-byte one make 300 characters in 301 bytes. The prompt cuts a
  // memory line after 300 characters, so the last one survives whole and "tail" is dropped; a cut
  // at 300 bytes would split it.
  const std::string long_text = std::string(299, 'x') + "\xC3\xA9" + "tail";
  const std::string prompt =
      fill_prompt("example.com", "  Sign up \n", {state, bio},
                  {{"c1", "Lives in New York"}, {"c2", long_text}});
  EXPECT_EQ(prompt,
            "PAGE: example.com \xE2\x80\x94 Sign up\n\nFIELDS:\n"
            "[\n"
            "  {\n"
            "    \"autocomplete\": \"shipping address-level1\",\n"
            "    \"id\": \"st\",\n"
            "    \"label\": \"State\",\n"
            "    \"options\": [\n"
            "      \"CA\",\n"
            "      \"NY\"\n"
            "    ],\n"
            "    \"placeholder\": \"\",\n"
            "    \"required\": true,\n"
            "    \"type\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"autocomplete\": \"\",\n"
            "    \"id\": \"bio\",\n"
            "    \"label\": \"short bio text\",\n"
            "    \"options\": null,\n"
            "    \"placeholder\": \"\",\n"
            "    \"required\": false,\n"
            "    \"type\": \"textarea\"\n"
            "  }\n"
            "]\n\nMEMORY:\n"
            "[M1] Lives in New York\n"
            "[M2] " + std::string(299, 'x') + "\xC3\xA9" + "\n\nJSON:");

  // Empty inputs keep the prompt's frame: the dash stays with nothing after it, the field list is
  // written as [], and a fixed phrase takes the place of the memory lines.
  const std::string empty = fill_prompt("h", "", {}, {});
  EXPECT_EQ(empty, "PAGE: h \xE2\x80\x94 \n\nFIELDS:\n[]\n\nMEMORY:\n(nothing relevant in memory)\n\nJSON:");

  // The length and both ends pin the system text without repeating it here; an edit that changes
  // its length has to update the count too.
  EXPECT_EQ(util::utf8_length(kFillSystemText), 610u);
  EXPECT_TRUE(kFillSystemText.starts_with("You fill web forms for ONE user"));
  EXPECT_TRUE(kFillSystemText.ends_with("the tag of the ONE line you relied on most."));
}

// Options o0 to o40 are 41 entries, so the fortieth, o39, is the last one shown. Searching with
// the quotes included matches a whole option only.
TEST(FillPrompt, OptionsAreCutAtForty) {
  std::vector<std::string> options;
  for (int i = 0; i < 41; ++i) options.push_back("o" + std::to_string(i));
  const std::string prompt = fill_prompt("h", "t", {field("f", "F", options)}, {});
  EXPECT_NE(prompt.find("\"o39\""), std::string::npos);
  EXPECT_EQ(prompt.find("\"o40\""), std::string::npos);
}

TEST(AnswerArray, FirstOpeningToLastClosingBracket) {
  struct Case {
    const char* answer;
    const char* array;  // nullptr: nothing
  };
  // In the first row the last "]" belongs to "[really]", so the span takes in the prose between
  // and does not parse: the result is nothing, not the inner array. "] backwards [" fails earlier,
  // since its last "]" stands before its first "[".
  const Case cases[] = {
      {"Here you are:\n[{\"id\":\"a\"}, [1]]\nThat is all [really].", nullptr},
      {"Sure! [{\"id\":\"a\",\"value\":\"b\"}] hope it helps", R"([{"id":"a","value":"b"}])"},
      {"```json\n[1, \"two\", null]\n```", R"([1,"two",null])"},
      {"[]", "[]"},
      {"no array at all", nullptr},
      {"] backwards [", nullptr},
      {"[{\"id\": }]", nullptr},
      {"{\"id\":\"a\"}", nullptr},
  };
  for (const auto& c : cases) {
    auto got = parse_answer_array(c.answer);
    if (!c.array) {
      EXPECT_FALSE(got) << c.answer;
    } else {
      ASSERT_TRUE(got) << c.answer;
      // dump() without an indent writes no spaces, so the expected arrays are in compact form
      // whatever spacing the answer had.
      EXPECT_EQ(got->dump(), c.array) << c.answer;
    }
  }
}

TEST(AnswerItems, MemoryLineTags) {
  // Checked against three lines: M3 gives index 2 and M4 is out of range. A plus sign and leading
  // zeros are accepted, while a minus sign, spaces, a lower-case m and trailing letters are not.
  // The twenty-digit tag is too large for a 64-bit integer and has to yield nothing instead of
  // wrapping round to a small number.
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"M1", 0},           {"M+2", 1},          {"M02", 1},          {"M3", 2},
      {"M4", std::nullopt}, {"M0", std::nullopt}, {"m2", std::nullopt}, {"M+", std::nullopt},
      {"M", std::nullopt},  {"M-1", std::nullopt}, {"M 1", std::nullopt}, {"M1x", std::nullopt},
      {" M1", std::nullopt}, {"M99999999999999999999", std::nullopt},
  };
  for (const auto& [tag, index] : cases) EXPECT_EQ(memory_line_index(tag, 3), index) << tag;
}

// Sends thirteen items through the checks, of which four become proposals; the rest each fail for
// a different reason or come too late.
TEST(AnswerItems, EachValueIsCheckedAgainstTheForm) {
  const std::vector<FormField> open = {field("nick", "Nickname"), field("st", "State", {"CA", "NY"}),
                                       field("bio", "Bio", {}, true), field("city", "City"),
                                       field("zip", "Zip"),          field("phone", "Phone")};
  // One two-byte character and 200 others, longer than the 140 characters kept as source text. The
  // expected excerpt is that first character and 139 of the rest, so the cut counts characters,
  // not bytes.
  const std::string long_line = "\xC3\xA9" + std::string(200, 'y');
  const std::vector<MemoryLine> lines = {{"c1", "Nickname Ziggy"}, {"c2", long_line}};
  // Stands for a field that an earlier pass has filled, so the answer's item for zip has to be
  // ignored.
  std::set<std::string> proposed = {"zip"};
  std::vector<FieldProposal> proposals;
  // The first accepted item for a field wins, so "Zig" comes too late. "California" is not one of
  // the options, but its rejection leaves st open for the later "ny", which matches "NY" without
  // regard to case. A value of 2001 characters is refused and one of 2000 passes. The tags M0 and
  // m2 name no line, which costs the proposal its source but not its value.
  const json items = json::parse(std::string(R"([
    {"id":"nick","value":"  Ziggy ","confidence":7,"memory":"M1"},
    {"id":"nick","value":"Zig","confidence":0.8,"memory":"M1"},
    {"id":"st","value":"California","confidence":0.9},
    {"id":"st","value":"ny","confidence":-1,"memory":"M0"},
    {"id":"bio","value":"Ziggy likes tea.","confidence":"0.9","memory":"M2"},
    {"id":"zip","value":"10001","confidence":1},
    {"id":"ghost","value":"x"},
    {"id":"city","value":"   "},
    {"id":"city","value":")") + std::string(2001, 'c') + R"("},
    {"id":"phone","value":")" + std::string(2000, '5') + R"(","memory":"m2"},
    {"value":"no id"},
    "not an object",
    {"id":7,"value":"number id"}
  ])");
  take_answer_items(items, open, lines, proposed, proposals);

  ASSERT_EQ(proposals.size(), 4u);
  // The value is trimmed, and a confidence of 7 is brought down to 1; the -1 of the next proposal
  // is raised to 0 in the same way.
  EXPECT_EQ(proposals[0], (FieldProposal{"nick", "Ziggy", 1.0, "memory", "c1", "Nickname Ziggy"}));
  // The value keeps the spelling of the answer, "ny", not that of the matching option.
  EXPECT_EQ(proposals[1], (FieldProposal{"st", "ny", 0.0, "memory", std::nullopt, std::nullopt}));
  // A multiline field's proposal is a "draft" instead of "memory", and a confidence written as a
  // string counts as 0.5.
  EXPECT_EQ(proposals[2], (FieldProposal{"bio", "Ziggy likes tea.", 0.5, "draft", "c2",
                                         "\xC3\xA9" + std::string(139, 'y')}));
  EXPECT_EQ(proposals[3].id, "phone");
  EXPECT_EQ(proposals[3].value.size(), 2000u);
  EXPECT_FALSE(proposals[3].source_id);
  // Only accepted ids are added; city and ghost stay out, since their items gave no proposal.
  EXPECT_EQ(proposed, (std::set<std::string>{"zip", "nick", "st", "bio", "phone"}));
}

TEST(AnswerItems, ConfidenceForms) {
  // Numbers are limited to the range 0 to 1. Any other JSON type falls back to 0.5, even a string
  // that reads as a number.
  const std::pair<const char*, double> cases[] = {
      {"7", 1.0}, {"-1", 0.0}, {"0.25", 0.25}, {"1", 1.0}, {"\"0.9\"", 0.5},
      {"null", 0.5}, {"true", 0.5}, {"[0.9]", 0.5},
  };
  for (const auto& [confidence, expected] : cases) {
    std::set<std::string> proposed;
    std::vector<FieldProposal> proposals;
    // The confidence text is pasted into the JSON unquoted, so each row decides its own type: 0.25
    // arrives as a number and "\"0.9\"" as a string.
    take_answer_items(json::parse(std::string(R"([{"id":"f","value":"v","confidence":)") +
                                  confidence + "}]"),
                      {field("f", "F")}, {}, proposed, proposals);
    ASSERT_EQ(proposals.size(), 1u) << confidence;
    EXPECT_EQ(proposals[0].confidence, expected) << confidence;
  }
  // Without the member at all.
  std::set<std::string> proposed;
  std::vector<FieldProposal> proposals;
  take_answer_items(json::parse(R"([{"id":"f","value":"v"}])"), {field("f", "F")}, {}, proposed,
                    proposals);
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals[0].confidence, 0.5);
}

// The whole pass: a real memory.db searched by keywords alone, and the
// stand-in as the provider.
class LlmPassTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    for (const char* name : kProviderVariables) env_.set(name, nullptr);
    env_.set("ORT_DYLIB_PATH", nullptr);
    env_.set("ORV_WORKER_SOCKET_SEARCH", nullptr);
    env_.set("ORV_MEMORY_TOP_K", nullptr);
    env_.set("ORV_STACK", nullptr);
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
    // A fatal failure in the base class's SetUp returns only from that function; the macro makes
    // this one stop as well.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // The identity memories are cached for the whole process, so lines found by an earlier test
    // could otherwise turn up in this test's prompt.
    forget_identity_memories();
  }
  void TearDown() override { forget_identity_memories(); }

  // The id and text go into the SQL literal as they are, so callers pass strings without single
  // quotes. The id is what a proposal later shows as its source.
  void chunk(const std::string& id, const std::string& text) {
    orv::testing::exec(*db_,
                       "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) "
                       "VALUES ('" + id + "', 'MEMORY.md', 1, 1, '" + text + "', 'h', 'm')");
  }

  // The user text of the one request the stand-in received.
  std::string sent_prompt() {
    auto requests = standin_.requests();
    // EXPECT with an early return, because GoogleTest's ASSERT macros work only in functions that
    // return void.
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) return {};
    const json body = json::parse(requests[0].body);
    // The Messages API takes the system text and the message content either as a string or as a
    // list of text blocks, so both shapes are read and the test does not depend on which one is
    // sent.
    EXPECT_EQ(body["system"].is_string() ? body["system"].get<std::string>()
                                         : body["system"][0]["text"].get<std::string>(),
              std::string(kFillSystemText));
    return body["messages"][0]["content"].is_string()
               ? body["messages"][0]["content"].get<std::string>()
               : body["messages"][0]["content"][0]["text"].get<std::string>();
  }

  EnvGuard env_;
  orv::testing::LlmStandin standin_;
};

TEST_F(LlmPassTest, AnswerWithProseAroundItBecomesProposals) {
  // This is the only chunk, so once a search finds it, it has to be line M1, the tag that the
  // queued answer refers to.
  chunk("pet:1", "Zebrafish named Bubbles lives in the office tank");
  standin_.queue(orv::testing::anthropic_text(
      "Sure! Here you go:\n"
      R"([{"id":"fish","value":" Bubbles ","confidence":7,"memory":"M1"},)"
      R"({"id":"st","value":"ny","confidence":"0.5"},)"
      R"({"id":"bio","value":"I keep a zebrafish.","confidence":0.4,"memory":"M+"}])"
      "\nHope that helps."));
  const std::vector<FormField> open = {field("fish", "Zebrafish name"),
                                       field("st", "State", {"CA", "NY"}),
                                       field("bio", "About you", {}, true)};
  std::set<std::string> proposed = {"done"};
  FillPlanAnswer answer;
  // A proposal from an earlier pass. It has to stay first and unchanged, so the new ones are
  // expected from index 1 on.
  answer.proposals.push_back({"done", "x", 0.95, "page", "c0", std::nullopt});
  llm_pass(*db_, open, "example.com", " Sign up ", proposed, answer);

  EXPECT_EQ(answer.asked_llm, 3u);
  EXPECT_FALSE(answer.llm_note);
  ASSERT_EQ(answer.proposals.size(), 4u);
  EXPECT_EQ(answer.proposals[1],
            (FieldProposal{"fish", "Bubbles", 1.0, "memory", "pet:1",
                           "Zebrafish named Bubbles lives in the office tank"}));
  EXPECT_EQ(answer.proposals[2], (FieldProposal{"st", "ny", 0.5, "memory", std::nullopt, std::nullopt}));
  // "M+" has no digits and names no line, so the draft keeps its value and its confidence of 0.4
  // but has no source.
  EXPECT_EQ(answer.proposals[3],
            (FieldProposal{"bio", "I keep a zebrafish.", 0.4, "draft", std::nullopt, std::nullopt}));

  const std::string prompt = sent_prompt();
  EXPECT_TRUE(prompt.starts_with("PAGE: example.com \xE2\x80\x94 Sign up\n\nFIELDS:\n[")) << prompt;
  // The text right after the M1 line is the blank line before "JSON:", which shows that the chunk
  // is listed once even if more than one search returns it.
  EXPECT_NE(prompt.find("\n\nMEMORY:\n[M1] Zebrafish named Bubbles lives in the office tank\n\nJSON:"),
            std::string::npos)
      << prompt;
}

TEST_F(LlmPassTest, FailingCallKeepsEarlierProposalsAndTheCount) {
  standin_.queue(orv::testing::status_reply(400, R"({"error":{"message":"bad request"}})"));
  std::set<std::string> proposed = {"done"};
  FillPlanAnswer answer;
  answer.proposals.push_back({"done", "x", 0.95, "page", "c0", std::nullopt});
  llm_pass(*db_, {field("a", "Alpha"), field("b", "Bravo")}, "example.com", "", proposed, answer);
  // The count tells how many fields were asked about, not how many were answered, so it is 2
  // although the call failed.
  EXPECT_EQ(answer.asked_llm, 2u);
  ASSERT_TRUE(answer.llm_note);
  EXPECT_TRUE(answer.llm_note->starts_with("memory pass unavailable: ")) << *answer.llm_note;
  // The note has to be longer than its fixed prefix, which shows that the error's own text was
  // added.
  EXPECT_GT(answer.llm_note->size(), std::string("memory pass unavailable: ").size());
  EXPECT_EQ(answer.proposals.size(), 1u);
}

TEST_F(LlmPassTest, EmptyArrayOrNoOpenFieldAsksNothingFurther) {
  standin_.queue(orv::testing::anthropic_text("[]"));
  std::set<std::string> proposed;
  FillPlanAnswer answer;
  llm_pass(*db_, {field("a", "Alpha")}, "h", "t", proposed, answer);
  EXPECT_EQ(answer.asked_llm, 1u);
  EXPECT_TRUE(answer.proposals.empty());
  EXPECT_FALSE(answer.llm_note);
  // The database holds no chunks in this test, so the call is still made, with the fixed phrase
  // instead of memory lines.
  EXPECT_NE(sent_prompt().find("MEMORY:\n(nothing relevant in memory)"), std::string::npos);

  // Forgets the first call's request, so the last check sees only what the second pass sends.
  standin_.reset();
  FillPlanAnswer none;
  llm_pass(*db_, {}, "h", "t", proposed, none);
  EXPECT_EQ(none.asked_llm, 0u);
  EXPECT_FALSE(none.llm_note);
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(LlmPassTest, SearchesTheFirstSixFieldsWithoutKindOrOptions) {
  // One chunk per label word; the fields that are searched bring theirs in.
  for (const char* word : {"Zebra", "Alpha", "Bravo", "Charlie", "Delta", "Echo", "Colour"})
    chunk(util::to_lower(word), std::string(word) + " fact of the person");
  // The chunks share no word with the identity query, so by keywords each can be found only
  // through its own label.
  const std::vector<FormField> open = {
      field("z", "Zebra"), field("hi", "Hi"),           field("e", "Email"),
      field("c", "Colour", {"Red"}), field("a", "Alpha"), field("b", "Bravo"),
      field("ch", "Charlie"), field("d", "Delta"),      field("ec", "Echo")};
  const auto lines = memory_lines(*db_, open);
  // The ids are compared in order: the lines follow the order of the fields, not that of the
  // inserted chunks.
  std::vector<std::string> ids;
  for (const auto& line : lines) ids.push_back(line.chunk_id);
  // "Hi" is too short to search but counts toward the six; "Email" has a
  // kind and "Colour" options, so neither counts; "Echo" is the seventh.
  EXPECT_EQ(ids, (std::vector<std::string>{"zebra", "alpha", "bravo", "charlie", "delta"}));
  EXPECT_EQ(lines[0].text, "Zebra fact of the person");
}

}  // namespace
}  // namespace orv::memory::fill_plan
