// The built-in fixtures: their fixed rows, sizes and forms, and that every
// recall transcript carries the fragments its groups check for.
#include "memory_bench/bench_case.h"

#include <gtest/gtest.h>

#include <set>

#include "memory_bench/transcript.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory_bench {
namespace {

// Walks the fixtures row by row against tables written out here, so a renamed, added or reordered
// row fails. The transcripts also go through parse_transcript, which ties the fixtures' speaker
// marks to that parser, and the last test pins the parser's own rules on short texts. Sizes are
// checked as ranges, while ids, names, categories and counts must match exactly.
TEST(BenchFixture, RecallRowsInTheirOrder) {
  const std::vector<BenchCase> cases = fixture_cases();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"pref-coffee", "preference"},     {"family-dog-passing-mention", "identity"},
      {"oauth-topic-facts", "gotcha"},   {"decision-sqlite", "decision"},
      {"metric-latency", "metric"},      {"deadend-coreml", "dead-end"},
      {"deal-series-a", "business"},     {"multi-fact-session", "mixed"},
      {"noise-smalltalk", "noise"},      {"noise-ops-status", "noise"}};
  // An assert, because the loop reads want[i] with an index bounded only by cases.
  ASSERT_EQ(cases.size(), want.size());
  std::size_t groups = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const BenchCase& c = cases[i];
    EXPECT_EQ(c.id, want[i].first);
    EXPECT_EQ(c.category, want[i].second);
    EXPECT_EQ(c.noise, c.category == "noise") << c.id;
    EXPECT_EQ(c.noise, c.expected.empty()) << c.id;
    EXPECT_GE(c.transcript.size(), 156u) << c.id;
    EXPECT_LE(c.transcript.size(), 395u) << c.id;
    const auto messages = parse_transcript(c.transcript);
    ASSERT_EQ(messages.size(), 4u) << c.id;
    for (std::size_t m = 0; m < 4; ++m) EXPECT_EQ(messages[m]["role"], m % 2 == 0 ? "user" : "assistant");
    // The fragments are lower case, so the transcript is lowered before the search: "$9M ARR"
    // becomes "$9m arr", which contains "9m arr".
    const std::string lowered = util::to_lower(c.transcript);
    for (const auto& group : c.expected) {
      ++groups;
      for (const std::string& fragment : group) {
        EXPECT_EQ(fragment, util::to_lower(fragment));
        EXPECT_NE(lowered.find(fragment), std::string::npos) << c.id << ": " << fragment;
      }
    }
  }
  EXPECT_EQ(groups, 12u);
  EXPECT_EQ(cases[0].expected, (std::vector<std::vector<std::string>>{{"cortado", "macadamia"}}));
  EXPECT_EQ(cases[6].expected, (std::vector<std::vector<std::string>>{{"12.3"}, {"9m arr"}}));
}

TEST(BenchFixture, StructureCasesByCategory) {
  const std::vector<ExtractFixtureCase> cases = extract_fixture();
  ASSERT_EQ(cases.size(), 50u);
  const std::vector<std::tuple<std::string, std::string, int>> blocks = {
      {"decision", "decision", 10}, {"bugfix", "bugfix", 10}, {"pref", "preference", 10},
      {"arch", "architecture", 10}, {"issue", "issue", 5},     {"noop", "noop", 5}};
  // Runs on across the blocks without a reset: bugfix-01 sits at 10 and noop-01 at 45. The block
  // counts add up to the 50 asserted above, which keeps the index in range.
  std::size_t at = 0;
  std::set<std::string> names;
  for (const auto& [prefix, category, count] : blocks) {
    for (int n = 1; n <= count; ++n, ++at) {
      const ExtractFixtureCase& c = cases[at];
      EXPECT_EQ(c.name, prefix + (n < 10 ? "-0" : "-") + std::to_string(n));
      EXPECT_EQ(c.category, category);
      EXPECT_GE(c.transcript.size(), 29u) << c.name;
      EXPECT_LE(c.transcript.size(), 249u) << c.name;
      EXPECT_TRUE(c.transcript.starts_with("User: ")) << c.name;
      const auto messages = parse_transcript(c.transcript);
      ASSERT_EQ(messages.size(), 2u) << c.name;
      EXPECT_EQ(messages[1]["role"], "assistant");
      names.insert(c.name);
    }
  }
  // A repeated name would leave the set smaller than the list.
  EXPECT_EQ(names.size(), 50u);
}

TEST(BenchTranscript, LinesBecomeMessages) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> want;  // role, content
  };
  // Unmarked lines join the message before them, blank ones included: "one", "more" and an empty
  // line give "one\nmore\n". Text before the first mark is dropped, a mark with nothing after it
  // still makes a message, and empty text makes none.
  const std::vector<Case> cases = {
      {"User: hi\nAssistant: hello\n", {{"user", "hi"}, {"assistant", "hello"}}},
      {"User: a\r\nAssistant: b\r\n", {{"user", "a"}, {"assistant", "b"}}},
      {"User: one\nmore\n\nAssistant: x", {{"user", "one\nmore\n"}, {"assistant", "x"}}},
      // Without the blank after the colon the line is a continuation.
      {"User: q\nAssistant:no blank", {{"user", "q\nAssistant:no blank"}}},
      {"preamble\nUser: q", {{"user", "q"}}},
      {"User: ", {{"user", ""}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const auto messages = parse_transcript(c.text);
    // Stops before the loop could read past the end of want.
    ASSERT_EQ(messages.size(), c.want.size()) << c.text;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i]["role"], c.want[i].first) << c.text;
      EXPECT_EQ(messages[i]["content"], c.want[i].second) << c.text;
    }
  }
}

}  // namespace
}  // namespace orv::memory_bench
