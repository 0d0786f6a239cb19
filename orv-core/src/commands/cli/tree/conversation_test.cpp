// Parsing `conversation <COMMAND>` into its typed value: the defaults of
// each sub-command, the widths of its numbers, and its two positionals.
#include <gtest/gtest.h>

#include "cli/commands/conversation.h"
#include "support/cli_tree.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;
namespace cv = cmd::conversation_cmd;

// Checks the `conversation` command from raw words to typed value, through the real command tree.
// conv puts the group name in front of the given words, parses them and returns the struct of the
// expected sub-command; the tests then compare its fields. Lines that must fail go through
// expect_refused with a piece of the expected message, and help pages are searched as text.
// Defaults, option names and about texts are repeated here on purpose, so a change to the tree
// needs a matching change in these tests.
template <class Sub>
Sub conv(Words rest) {
  // `rest` is the function's own copy, so the insertion does not touch the caller's words.
  // {"list"} becomes {"conversation", "list"}.
  rest.insert(rest.begin(), "conversation");
  return subcommand<Conversation, Sub>(rest);
}

TEST(ConversationTree, EachSubcommandReadsIntoItsOwnVariant) {
  struct Case {
    Words words;
    // Ties each name to a place in the variant, so reordering its alternatives fails this test
    // even when the parsing itself is unchanged.
    std::size_t index;  // position in ConversationCommand
  };
  const Case cases[] = {
      {{"list"}, 0},    {{"show", "s1"}, 1}, {{"analytics"}, 2}, {{"bottlenecks"}, 3},
      {{"export"}, 4},  {{"cleanup"}, 5},    {{"metrics"}, 6},   {{"context"}, 7},
      {{"insights"}, 8}, {{"session-metrics", "s1"}, 9},
  };
  // Each case is copied, because the table is const and the loop adds the group name to the words.
  for (auto c : cases) {
    c.words.insert(c.words.begin(), "conversation");
    EXPECT_EQ(command<Conversation>(c.words).command.index(), c.index) << joined(c.words);
  }
}

// The tree writes its defaults as text, so this also proves that they pass their own type: "7"
// must arrive as the number 7. Options without a default must arrive as an empty optional, not as
// an empty string.
TEST(ConversationTree, DefaultsWhenNothingIsGiven) {
  auto list = conv<cv::List>({"list"});
  EXPECT_EQ(list.days, 7u);
  EXPECT_FALSE(list.session_type.has_value());
  EXPECT_EQ(list.limit, 20u);

  auto analytics = conv<cv::Analytics>({"analytics"});
  EXPECT_EQ(analytics.days, 30u);
  EXPECT_FALSE(analytics.server.has_value());

  auto bottlenecks = conv<cv::Bottlenecks>({"bottlenecks"});
  EXPECT_EQ(bottlenecks.days, 30u);
  // The default of the one 64-bit option, read from the text "5000".
  EXPECT_EQ(bottlenecks.threshold, 5000u);

  auto exp = conv<cv::Export>({"export"});
  EXPECT_EQ(exp.days, 7u);
  EXPECT_EQ(exp.format, "json");
  EXPECT_EQ(exp.output, "conversations_export");

  auto cleanup = conv<cv::Cleanup>({"cleanup"});
  EXPECT_EQ(cleanup.keep_days, 90u);
  EXPECT_FALSE(cleanup.dry_run);

  auto metrics = conv<cv::Metrics>({"metrics"});
  EXPECT_FALSE(metrics.session.has_value());
  EXPECT_EQ(metrics.days, 7u);
  EXPECT_EQ(metrics.metric_type, "all");

  auto context = conv<cv::Context>({"context"});
  EXPECT_FALSE(context.entry.has_value());
  EXPECT_EQ(context.limit, 10u);
  EXPECT_FALSE(context.context_type.has_value());

  EXPECT_EQ(conv<cv::Insights>({"insights"}).days, 30u);
}

// Values are checked for their type but not for their meaning, so whatever uses these structs has
// to cope with unknown names and with zero.
TEST(ConversationTree, GivenValuesArePassedOnUnchecked) {
  // Mixes the two accepted spellings, a separate word (`--days 1`) and an attached value
  // (`--limit=3`).
  auto list = conv<cv::List>({"list", "--days", "1", "--session-type", "repl", "--limit=3"});
  EXPECT_EQ(list.days, 1u);
  EXPECT_EQ(list.session_type, "repl");
  EXPECT_EQ(list.limit, 3u);

  // The formats and types that the help names are not enforced here.
  auto exp = conv<cv::Export>({"export", "--format", "xml", "--output", "/tmp/out.xml", "--days", "0"});
  EXPECT_EQ(exp.format, "xml");
  EXPECT_EQ(exp.output, "/tmp/out.xml");
  // Zero days is a valid U32 and is not replaced by the default of 7.
  EXPECT_EQ(exp.days, 0u);

  auto metrics = conv<cv::Metrics>({"metrics", "--session", "abc", "--metric-type", "latency"});
  EXPECT_EQ(metrics.session, "abc");
  EXPECT_EQ(metrics.metric_type, "latency");

  auto context = conv<cv::Context>({"context", "--entry", "42", "--context-type", "tool_selection", "--limit", "5"});
  // The entry id stays text: "42" is compared as a string and is never turned into a number.
  EXPECT_EQ(context.entry, "42");
  EXPECT_EQ(context.context_type, "tool_selection");
  EXPECT_EQ(context.limit, 5u);

  EXPECT_EQ(conv<cv::Analytics>({"analytics", "--server", "github"}).server, "github");
  // `--dry-run` stands before `--keep-days` to show that the flag does not swallow the word after
  // it. The line is parsed twice because each call returns a fresh value of which one field is
  // read.
  EXPECT_TRUE(conv<cv::Cleanup>({"cleanup", "--dry-run", "--keep-days", "14"}).dry_run);
  EXPECT_EQ(conv<cv::Cleanup>({"cleanup", "--dry-run", "--keep-days", "14"}).keep_days, 14u);
}

TEST(ConversationTree, NumberWidthsAndSigns) {
  // 4294967295 is 2^32 - 1, the largest value a day count can hold; one more is refused in the
  // table below.
  EXPECT_EQ(conv<cv::List>({"list", "--days", "4294967295"}).days, std::numeric_limits<std::uint32_t>::max());
  // A leading plus sign is accepted, here attached with `=` and below as a separate word.
  EXPECT_EQ(conv<cv::Insights>({"insights", "--days=+9"}).days, 9u);
  EXPECT_EQ(conv<cv::Context>({"context", "--limit", "0"}).limit, 0u);
  EXPECT_EQ(conv<cv::Bottlenecks>({"bottlenecks", "--threshold", "+250"}).threshold, 250u);
  // 18446744073709551615 is 2^64 - 1, the upper end of the threshold's range.
  EXPECT_EQ(conv<cv::Bottlenecks>({"bottlenecks", "--threshold", "18446744073709551615"}).threshold,
            std::numeric_limits<std::uint64_t>::max());
  // 2^32 fits the threshold but not the days.
  EXPECT_EQ(conv<cv::Bottlenecks>({"bottlenecks", "--threshold", "4294967296"}).threshold, 4294967296u);

  struct Case {
    Words words;
    const char* needle;
  };
  // The two spellings of minus one fail differently. In `--days=-1` the text after `=` is surely
  // the value, so it is read and refused as a number. In `--days -1` the second word starts with a
  // dash and is not taken as a value, so the message says that none was supplied. The large
  // numbers are each one past the top of their type.
  const Case cases[] = {
      {{"conversation", "list", "--days", "4294967296"}, "invalid value '4294967296' for '--days <DAYS>'"},
      {{"conversation", "list", "--days=-1"}, "invalid value '-1' for '--days <DAYS>'"},
      {{"conversation", "list", "--days", "-1"}, "a value is required for '--days <DAYS>' but none was supplied"},
      {{"conversation", "list", "--limit", "ten"}, "invalid value 'ten' for '--limit <LIMIT>'"},
      {{"conversation", "cleanup", "--keep-days", "4294967296"},
       "invalid value '4294967296' for '--keep-days <KEEP_DAYS>'"},
      {{"conversation", "bottlenecks", "--threshold=-5"}, "invalid value '-5' for '--threshold <THRESHOLD>'"},
      {{"conversation", "bottlenecks", "--threshold", "18446744073709551616"},
       "invalid value '18446744073709551616' for '--threshold <THRESHOLD>'"},
      {{"conversation", "bottlenecks", "--days", "1.5"}, "invalid value '1.5' for '--days <DAYS>'"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);
}

TEST(ConversationTree, SessionIdIsTheRequiredPositional) {
  EXPECT_EQ(conv<cv::Show>({"show", "sess-01"}).session_id, "sess-01");
  EXPECT_EQ(conv<cv::SessionMetrics>({"session-metrics", "sess-02"}).session_id, "sess-02");
  // Required means that the word is present, not that it has content, so an empty id satisfies it.
  EXPECT_EQ(conv<cv::Show>({"show", ""}).session_id, "");

  struct Case {
    Words words;
    const char* needle;
  };
  // Pins how strictly names are matched: a positional cannot be given as `--session-id`, `session`
  // is not completed to `session-metrics`, and `List` differs from `list`. An option repeated on
  // one line is an error; the last value does not win.
  const Case cases[] = {
      {{"conversation", "show"}, "the following required arguments were not provided:\n  <SESSION_ID>"},
      {{"conversation", "session-metrics"}, "the following required arguments were not provided:\n  <SESSION_ID>"},
      {{"conversation", "show", "--session-id", "x"}, "unexpected argument '--session-id' found"},
      {{"conversation", "show", "a", "b"}, "unexpected argument 'b' found"},
      // A plain flag: it takes no value of its own.
      {{"conversation", "cleanup", "--dry-run=false"}, "no more were expected"},
      {{"conversation", "list", "--days", "1", "--days", "2"}, "the argument '--days <DAYS>' cannot be used multiple times"},
      {{"conversation", "insights", "--limit", "3"}, "unexpected argument '--limit' found"},
      {{"conversation", "session"}, "unrecognized subcommand 'session'"},
      {{"conversation", "List"}, "unrecognized subcommand 'List'"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);

  // The group name alone is neither a match nor an ordinary refusal: it has its own kind, which
  // prints the help but still exits with 2, so a script sees that nothing was run.
  ParseResult bare = parse({"conversation"});
  EXPECT_EQ(bare.kind, Kind::BareHelp);
  EXPECT_EQ(bare.exit_code(), 2);
  // This about text is set where the command is created, not in conversation_command, so the check
  // also covers that the two are joined.
  EXPECT_TRUE(bare.output.starts_with("Manage conversation recordings and analytics")) << bare.output;
}

TEST(ConversationTree, HelpTexts) {
  std::string group = help_of({"conversation", "--help"});
  std::size_t at = 0;
  // Each search starts where the previous row was found, so the rows must appear in this order. A
  // list in another order fails even if every text is present.
  for (const char* row :
       {"list", "List recorded conversations", "show", "Show detailed conversation information", "analytics",
        "Display conversation analytics", "bottlenecks", "Show performance bottlenecks", "export",
        "Export conversations to file", "cleanup", "Clean up old conversation data", "metrics",
        "Display detailed performance metrics", "context", "Show context analysis for conversations", "insights",
        "Show performance insights and bottlenecks from context analysis", "session-metrics",
        "Get detailed session metrics"}) {
    auto next = group.find(row, at);
    // It has to stop the test here: with npos as the next starting point, every later search would
    // fail too and hide the row that is really missing.
    ASSERT_NE(next, std::string::npos) << row << "\n" << group;
    at = next;
  }

  struct Case {
    Words words;
    const char* text;
  };
  // A text that ends in a line break also proves that nothing follows it on its line. "Filter by
  // session type\n" thus shows that no default is printed for that option.
  const Case cases[] = {
      {{"conversation", "list", "--help"}, "Show conversations from last N days [default: 7]\n"},
      {{"conversation", "list", "--help"}, "--session-type <SESSION_TYPE>  Filter by session type\n"},
      {{"conversation", "show", "--help"}, "<SESSION_ID>  Session ID to display\n"},
      {{"conversation", "bottlenecks", "-h"}, "Minimum execution time threshold in ms [default: 5000]\n"},
      {{"conversation", "export", "--help"}, "Output file path [default: conversations_export]\n"},
      {{"conversation", "export", "--help"}, "Export format (json, csv) [default: json]\n"},
      {{"conversation", "cleanup", "--help"}, "Perform dry run without deleting\n"},
      {{"conversation", "cleanup", "--help"}, "--keep-days <KEEP_DAYS>"},
      {{"conversation", "metrics", "--help"},
       "Metric type to display (performance, quality, usage, all) [default: all]"},
      {{"conversation", "context", "--help"},
       "Context type filter (query_analysis, tool_selection, performance)\n"},
      {{"conversation", "insights", "--help"}, "Analyze insights from last N days [default: 30]"},
      {{"conversation", "session-metrics", "--help"}, "Usage: orv-core conversation session-metrics <SESSION_ID>"},
  };
  for (const auto& c : cases) {
    std::string help = help_of(c.words);
    EXPECT_NE(help.find(c.text), std::string::npos) << c.text << "\n" << help;
  }
  // A flag must not show a value placeholder, unlike `--keep-days <KEEP_DAYS>` on the same page.
  EXPECT_EQ(help_of({"conversation", "cleanup", "--help"}).find("--dry-run <"), std::string::npos);
  // Short and long help agree: nothing here has a long text.
  EXPECT_EQ(help_of({"conversation", "metrics", "-h"}), help_of({"conversation", "metrics", "--help"}));
}

}  // namespace
}  // namespace orv::cli
