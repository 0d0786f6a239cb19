// Turn markers, automated frames, query cleaning and recall phrasing.
#include "prompt_hook/prompt_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace orv::prompt_hook {
namespace {

// "w0 w1 … w<n-1>".
std::string words(int from, int to) {
  // The range is half open: `to` itself is left out, so words(2, 9) gives the seven words w2 to w8
  // and words(0, 400) gives exactly 400.
  std::string out;
  for (int i = from; i < to; ++i) {
    // A space goes before each word but the first, so the result has no outer white space and can
    // be compared directly with a trimmed query.
    if (!out.empty()) out += ' ';
    out += "w" + std::to_string(i);
  }
  return out;
}

// The rows cover both ends of the length range and the shape of the marker. An empty id and one of
// 65 bytes give nothing, as do '_' or a space inside the id, a missing closing quote and an
// unquoted id. With two markers the first one wins, even when text stands before it.
TEST(TurnIdFromMarker, AcceptsOnlyPlainIdsUpTo64Bytes) {
  // The longest id still accepted; the row that appends "b" makes it 65 bytes and expects nothing.
  const std::string id64(64, 'a');
  const struct {
    std::string prompt;
    std::optional<std::string> id;
  } cases[] = {
      {"<orv_turn id=\"a1-B2\" />hello", "a1-B2"},
      {"before <orv_turn id=\"x\" guest=\"1\"/> <orv_turn id=\"y\"/>", "x"},
      {"<orv_turn id=\"" + id64 + "\"/>", id64},
      {"<orv_turn id=\"" + id64 + "b\"/>", std::nullopt},
      {"<orv_turn id=\"a_b\"/>", std::nullopt},
      {"<orv_turn id=\"a b\"/>", std::nullopt},
      {"<orv_turn id=\"\"/>", std::nullopt},
      {"<orv_turn id=\"abc", std::nullopt},
      {"<orv_turn id=abc/>", std::nullopt},
      {"no marker", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(turn_id_from_marker(c.prompt), c.id) << c.prompt;
}

// The attribute counts only between the opener and the first "/>", or up to the end when there is
// none. It has to match byte for byte: a capital G, single quotes or another value all mean no
// guest.
TEST(IsGuestTurn, LooksInsideTheFirstMarkerOnly) {
  const struct {
    const char* prompt;
    bool guest;
  } cases[] = {
      {"<orv_turn id=\"t\" guest=\"1\"/>hi", true},
      {"<orv_turn id=\"t\" guest=\"1\"", true},  // no "/>": to the end
      {"<orv_turn id=\"t\" x=\"y\" then guest=\"1\"", true},
      {"<orv_turn id=\"t\"/> guest=\"1\"", false},  // after the marker
      {"<orv_turn id=\"t\" guest=\"0\"/>", false},
      {"<orv_turn id=\"t\" Guest=\"1\"/>", false},
      {"<orv_turn id=\"t\" guest='1'/>", false},
      {"guest=\"1\" without a marker", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_guest_turn(c.prompt), c.guest) << c.prompt;
}

// Each mark is tried twice: in lower case between other words, which shows that it need not open
// the text, and alone in upper case.
TEST(IsNotUserInput, MatchesEveryMarkIgnoringAsciiCase) {
  const char* marks[] = {"not user input",         "<task-notification",
                         "<system-reminder",       "this is an automated background-task event",
                         "<local-command-stdout>", "<command-name>",
                         "<command-message>"};
  for (const char* mark : marks) {
    std::string upper = mark;
    // The cast to unsigned char comes first because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_not_user_input(std::string("x ") + mark + " y")) << mark;
    EXPECT_TRUE(is_not_user_input(upper)) << upper;
  }
  // Near misses: this text has "automated" and "user input" but neither full mark, and the next
  // one has a space where the mark has a hyphen.
  EXPECT_FALSE(is_not_user_input("an automated deploy of the user input form"));
  EXPECT_FALSE(is_not_user_input("<system reminder>"));
  EXPECT_FALSE(is_not_user_input(""));
}

// Removing a block leaves the spaces on both sides of it, so "a <block> b" becomes "a  b" with
// two; only the outer ends are trimmed. The two kinds of unclosed block differ: an open
// conversation history swallows the rest of the text, while a turn marker without its end stays in
// the query.
TEST(CleanPromptQuery, DropsInjectedBlocksAndMarkers) {
  testing::EnvGuard env;
  // The cap is unset so that a value from the surrounding environment can't shorten the expected
  // queries.
  env.set("ORV_MEMORY_MAX_QUERY_WORDS", nullptr);
  const struct {
    std::string prompt;
    std::string query;
  } cases[] = {
      {"old User's new message: older User's new message:  newest ", "newest"},
      {"<orv_turn id=\"t1\" guest=\"1\"/>\n\n\nhello", "hello"},
      {"a <orv_turn id=\"t1\"/>  b", "a   b"},
      // The first "/>" stands before the opener: nothing is removed.
      {"x/> <orv_turn id=\"t\"/>y", "x/> <orv_turn id=\"t\"/>y"},
      {"<orv_turn id=\"t\" no end", "<orv_turn id=\"t\" no end"},
      {"a \u27e6orv:context\nmemories\n\u27e6/orv:context\u27e7 b", "a  b"},
      {"a \u27e6quarn:context old \u27e6/quarn:context\u27e7 b", "a  b"},
      {"a <system-reminder>r</system-reminder> b", "a  b"},
      {"hello <conversation_history>earlier", "hello"},
      {"a <orv_ground_truth>x</orv_ground_truth> b", "a  b"},
      {"a <convo_recall_tool>x</convo_recall_tool> b <convo_recall_tool>y</convo_recall_tool>c",
       "a  b c"},
      {"<conversation_history>one</conversation_history>", ""},
      {" \t plain question \n", "plain question"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_prompt_query(c.prompt), c.query) << c.prompt;
}

// Words are dropped from the front: cap 3 turns five words into the last three. A leading plus is
// accepted, but an empty, non-numeric, negative or overflowing value falls back to 400, so 401
// words lose only w0. Once words are dropped, the rest are joined by single plain spaces, as the
// last row shows.
TEST(CleanPromptQuery, KeepsTheLastWordsUnderTheCap) {
  testing::EnvGuard env;
  const struct {
    const char* cap;  // nullptr: unset
    std::string prompt;
    std::string query;
  } cases[] = {
      {"3", "one two three four five", "three four five"},
      {"3", "one  two   three", "one  two   three"},  // at the cap: spacing kept
      {"+7", words(0, 9), words(2, 9)},
      {"0", " " + words(0, 500) + " ", words(0, 500)},
      {nullptr, words(0, 400), words(0, 400)},
      {nullptr, words(0, 401), words(1, 401)},
      {"", words(0, 401), words(1, 401)},
      {"abc", words(0, 401), words(1, 401)},
      {"-5", words(0, 401), words(1, 401)},
      {"+", words(0, 401), words(1, 401)},
      {"99999999999999999999999", words(0, 401), words(1, 401)},
      {"2", "a\u3000b\u00a0c", "b c"},  // Unicode white space splits words
  };
  for (const auto& c : cases) {
    // Set again before each call: the rows pass only if the cap is read per call and not
    // remembered from the first one.
    env.set("ORV_MEMORY_MAX_QUERY_WORDS", c.cap);
    EXPECT_EQ(clean_prompt_query(c.prompt), c.query) << (c.cap ? c.cap : "unset");
  }
}

// A lead-in or a tail phrase is enough by itself: "notes in memory" gives "notes". Trailing
// punctuation goes with them. If nothing would be left ("what about ?"), or the text is no recall
// question, it comes back unchanged, outer spaces included.
TEST(StripRecallPhrasing, KeepsTheTopicOfARecallQuestion) {
  const struct {
    const char* query;
    const char* topic;
  } cases[] = {
      {"Tell me what you remember about the deploy script?", "the deploy script"},
      {"ok, tell me about X", "ok, tell me about X"},
      {"so what about billing from earlier", "billing"},
      {"what about ?", "what about ?"},
      {"notes in memory", "notes"},
      {"OK tell me about the cache!!", "the cache"},
      {"alright remind me what the plan was", "the plan was"},
      {"hey describe the lexer in the memory hooks", "the lexer"},
      {"explain x from the memory hooks and in memory", "x"},
      {"  what is the parser  ", "  what is the parser  "},
      {"ok", "ok"},
      {"in memory", "in memory"},  // a tail phrase needs its leading space
      {"tell me about  the queue ;:", "the queue"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_recall_phrasing(c.query), c.topic) << c.query;
}

}  // namespace
}  // namespace orv::prompt_hook
