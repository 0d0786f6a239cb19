// Parsing of the routing index, registry search and tool lookup commands
// through the whole tree, down to their typed command values.
#include <gtest/gtest.h>

#include "cli/commands/index.h"
#include "support/cli_tree.h"

#include <string>
#include <string_view>
#include <vector>


namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// The 13 verbs of add_index_verbs in their order, with one neighbour at each end: `analyze`, the
// last of add_inspector_verbs, and `start-monitoring`. Adding or moving a verb means updating this
// list.
TEST(IndexVerbs, TakeTheirPlaceInTheTree) {
  const Words run{"analyze",          "backfill-metadata",
                  "backfill-intents", "intent-search",
                  "add-synthetics",   "search",
                  "install",          "scan",
                  "call-tool",        "find-tool",
                  "all-tools",        "list-tools-db",
                  "tool-schema",      "routing-stats",
                  "start-monitoring"};
  EXPECT_EQ(run_from("analyze", run.size()), run);
}

TEST(IndexVerbs, IntentSearchDefaultsAndGivenValues) {
  auto bare = command<cmd::IntentSearch>({"intent-search", "unsubscribe from newsletters"});
  EXPECT_EQ(bare.query, "unsubscribe from newsletters");
  EXPECT_EQ(bare.top_k, 8u);
  EXPECT_FALSE(bare.json);

  auto given = command<cmd::IntentSearch>({"intent-search", "q", "--top-k", "3", "--json"});
  EXPECT_EQ(given.top_k, 3u);
  EXPECT_TRUE(given.json);

  // A leading plus is accepted and has no effect on the value, so `+4` reads as 4.
  EXPECT_EQ(command<cmd::IntentSearch>({"intent-search", "q", "--top-k=+4"}).top_k, 4u);
  // The largest 64-bit count. The braces forbid narrowing, so this compiles only where std::size_t
  // has at least 64 bits.
  EXPECT_EQ(command<cmd::IntentSearch>({"intent-search", "q", "--top-k", "18446744073709551615"}).top_k,
            std::size_t{18446744073709551615ull});
}

TEST(IndexVerbs, MachineWordCountsRefuseWhatIsNotAPlainNumber) {
  struct Case {
    Words words;
    const char* needle;
  };
  // `--top-k=-3` and `--top-k -3` fail in different ways. Attached, -3 reaches the number check
  // and is an invalid value; as a separate word it looks like an option, so the value counts as
  // missing. The row ending in 1616 is one above the 64-bit maximum, and only the option's name is
  // looked for there.
  const Case cases[] = {
      {{"intent-search", "q", "--top-k", "many"}, "invalid value 'many' for '--top-k <TOP_K>'"},
      {{"intent-search", "q", "--top-k", "1.5"}, "invalid value '1.5' for '--top-k <TOP_K>'"},
      {{"intent-search", "q", "--top-k=-3"}, "invalid value '-3' for '--top-k <TOP_K>'"},
      {{"intent-search", "q", "--top-k", "18446744073709551616"}, "'--top-k <TOP_K>'"},
      {{"intent-search", "q", "--top-k", "-3"}, "a value is required for '--top-k <TOP_K>'"},
      {{"search", "q", "--limit", "ten"}, "invalid value 'ten' for '--limit <LIMIT>'"},
      {{"search", "q", "--limit=-1"}, "invalid value '-1' for '--limit <LIMIT>'"},
      {{"search", "q", "--limit", "99999999999999999999"}, "'--limit <LIMIT>'"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);
}

// `keywords` is an optional holding a list, so absence and a given value stay apart for the
// handler, while `limit` has a default and needs no such test.
TEST(IndexVerbs, SearchKeywordsAreAbsentUntilGiven) {
  auto bare = command<cmd::Search>({"search", "send email"});
  EXPECT_EQ(bare.query, "send email");
  EXPECT_FALSE(bare.keywords.has_value());
  EXPECT_EQ(bare.limit, 10u);

  // Each occurrence adds one value; a comma is part of the value.
  auto two = command<cmd::Search>({"search", "q", "--keywords", "smtp,imap", "--keywords=gmail", "--limit", "3"});
  // Stops here on absence, since dereferencing an empty optional on the next line is undefined.
  ASSERT_TRUE(two.keywords.has_value());
  EXPECT_EQ(*two.keywords, (std::vector<std::string>{"smtp,imap", "gmail"}));
  EXPECT_EQ(two.limit, 3u);

  auto empty = command<cmd::Search>({"search", "q", "--keywords="});
  ASSERT_TRUE(empty.keywords.has_value());
  EXPECT_EQ(*empty.keywords, std::vector<std::string>{""});
}

TEST(IndexVerbs, RequiredArgumentsAreEnforced) {
  // Placeholders are the argument ids in capitals, so renaming an id changes these messages.
  expect_refused({"search"}, "<QUERY>");
  // The 3 is consumed as the value of `--limit` and does not count as the query.
  expect_refused({"search", "--limit", "3"}, "the following required arguments were not provided:\n  <QUERY>");
  // Required although written with a name.
  expect_refused({"add-synthetics"}, "the following required arguments were not provided:\n  --file <FILE>");
  expect_refused({"install", "--force"}, "<NAME>");
  expect_refused({"scan"}, "<URL>");
  expect_refused({"call-tool"}, "<TOOL>");
  expect_refused({"find-tool"}, "<TOOL>");
  expect_refused({"tool-schema"}, "<TOOL>");
  expect_refused({"intent-search", "--json"}, "<QUERY>");

  EXPECT_EQ(command<cmd::AddSynthetics>({"add-synthetics", "--file", "phrases.json"}).file, "phrases.json");
}

TEST(IndexVerbs, CallToolPassesItsJsonOnUnparsed) {
  auto bare = command<cmd::CallTool>({"call-tool", "read_file"});
  EXPECT_EQ(bare.tool, "read_file");
  EXPECT_FALSE(bare.args.has_value());
  EXPECT_FALSE(bare.verbose);

  // The raw string is one word, so its spaces, braces and quotes arrive unchanged, and the flag
  // after it is still seen as a flag.
  auto with = command<cmd::CallTool>({"call-tool", "read_file", R"({"path": "/tmp/x", "n": [1, 2]})", "--verbose"});
  // Comparing an optional with plain text is false when it is empty, so this checks presence as
  // well.
  EXPECT_EQ(with.args, R"({"path": "/tmp/x", "n": [1, 2]})");
  EXPECT_TRUE(with.verbose);

  // Not JSON either: the handler judges it.
  EXPECT_EQ(command<cmd::CallTool>({"call-tool", "t", "not json {"}).args, "not json {");
  expect_refused({"call-tool", "t", "{}", "extra"}, "unexpected argument 'extra' found");
}

// Formats have a text default and no list of allowed values, so `yaml` and `csv` parse here even
// though the help texts do not offer them.
TEST(IndexVerbs, FormatDefaultsAndUncheckedChoices) {
  auto scan = command<cmd::Scan>({"scan", "https://github.com/example/server"});
  EXPECT_EQ(scan.url, "https://github.com/example/server");
  EXPECT_EQ(scan.format, "text");
  EXPECT_FALSE(scan.detailed);
  EXPECT_EQ(command<cmd::Scan>({"scan", "u", "--format", "yaml", "--detailed"}).format, "yaml");

  auto db = command<cmd::ListToolsDb>({"list-tools-db"});
  EXPECT_FALSE(db.server.has_value());
  EXPECT_FALSE(db.schema);
  EXPECT_FALSE(db.filter.has_value());
  EXPECT_EQ(db.format, "table");

  auto full =
      command<cmd::ListToolsDb>({"list-tools-db", "--server", "fs", "--schema", "--filter", "read_*", "--format", "csv"});
  EXPECT_EQ(full.server, "fs");
  EXPECT_TRUE(full.schema);
  EXPECT_EQ(full.filter, "read_*");
  EXPECT_EQ(full.format, "csv");
}

// Option names are written with dashes and fields with underscores: `--by-server` fills by_server
// and `--as-name` fills as_name.
TEST(IndexVerbs, FlagsAndTheirFields) {
  EXPECT_FALSE(command<cmd::BackfillMetadata>({"backfill-metadata"}).force);
  EXPECT_TRUE(command<cmd::BackfillMetadata>({"backfill-metadata", "--force"}).force);

  auto intents = command<cmd::BackfillIntents>({"backfill-intents"});
  EXPECT_FALSE(intents.apply);
  EXPECT_FALSE(intents.skills);
  EXPECT_FALSE(intents.server.has_value());
  // The order on the line differs from the declaration order, and `gmail` goes to `--server`
  // although flags stand on both sides of it.
  auto applied = command<cmd::BackfillIntents>({"backfill-intents", "--skills", "--server", "gmail", "--apply"});
  EXPECT_TRUE(applied.apply);
  EXPECT_TRUE(applied.skills);
  EXPECT_EQ(applied.server, "gmail");

  auto install = command<cmd::Install>({"install", "filesystem", "--as-name", "fs2", "--force"});
  EXPECT_EQ(install.name, "filesystem");
  EXPECT_EQ(install.as_name, "fs2");
  EXPECT_TRUE(install.force);
  EXPECT_FALSE(command<cmd::Install>({"install", "filesystem"}).as_name.has_value());

  auto all = command<cmd::AllTools>({"all-tools", "--by-server"});
  EXPECT_TRUE(all.by_server);
  EXPECT_FALSE(all.detailed);

  EXPECT_EQ(command<cmd::FindTool>({"find-tool", "read_file"}).tool, "read_file");
  EXPECT_EQ(command<cmd::ToolSchema>({"tool-schema", "read_file"}).tool, "read_file");
  // There is nothing to compare in the result, so the check is that the line parses to this type.
  command<cmd::RoutingStats>({"routing-stats"});
}

// Even `=true` is refused: a flag is switched on by its bare name and off by leaving it out.
TEST(IndexVerbs, FlagsTakeNoValue) {
  const Words cases[] = {
      {"backfill-metadata", "--force=true"}, {"backfill-intents", "--apply=1"}, {"backfill-intents", "--skills=yes"},
      {"intent-search", "q", "--json=1"},    {"install", "n", "--force=1"},     {"scan", "u", "--detailed=1"},
      {"call-tool", "t", "--verbose=1"},     {"all-tools", "--by-server=1"},    {"list-tools-db", "--schema=1"},
  };
  for (const auto& words : cases) expect_refused(words, "no more were expected");
  expect_refused({"backfill-metadata", "--force", "--force"}, "cannot be used multiple times");
}

// The verb declares no arguments, so a plain word and an option are both unexpected, each named in
// its message.
TEST(IndexVerbs, RoutingStatsRefusesAnyArgument) {
  expect_refused({"routing-stats", "extra"}, "unexpected argument 'extra' found");
  expect_refused({"routing-stats", "--json"}, "unexpected argument '--json' found");
}

TEST(IndexVerbs, HelpShowsTextsAndDefaults) {
  // Help is reached in three ways below: `--help`, `-h` and the `help` word before the verb.
  // Asking for it is success, so the exit code is 0, unlike the 2 of a bare group.
  ParseResult r = parse({"intent-search", "--help"});
  ASSERT_EQ(r.kind, ParseResult::Kind::Help);
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_TRUE(r.output.starts_with("PLAN-LLM-CAPABILITY-AWARENESS — semantic search over the intent router"));
  EXPECT_NE(r.output.find("Backs the gateway `search_tools` tool\n"), std::string::npos);
  EXPECT_NE(r.output.find("Usage: orv-core intent-search [OPTIONS] <QUERY>"), std::string::npos);
  EXPECT_NE(r.output.find("Natural-language query (e.g. \"unsubscribe from newsletters\")"), std::string::npos);
  EXPECT_NE(r.output.find("--top-k <TOP_K>  Max matches to return [default: 8]"), std::string::npos) << r.output;

  ParseResult synth = parse({"add-synthetics", "-h"});
  ASSERT_EQ(synth.kind, ParseResult::Kind::Help);
  EXPECT_NE(synth.output.find("Reads a JSON file: [{\"server\",\"tool\",\"phrases\":[...]}]. "
                              "source_type='synthetic'"),
            std::string::npos);
  // No [OPTIONS] before `--file`, in contrast to intent-search above: the only declared option is
  // required and is written out in full.
  EXPECT_NE(synth.output.find("Usage: orv-core add-synthetics --file <FILE>"), std::string::npos);

  ParseResult db = parse({"help", "list-tools-db"});
  ASSERT_EQ(db.kind, ParseResult::Kind::Help);
  EXPECT_NE(db.output.find("Output format: table, json, markdown [default: table]"), std::string::npos);

  ParseResult root = parse({"--help"});
  // The two leading spaces and the trailing one look for the name as a row of the command list,
  // not as a mention inside some about text.
  EXPECT_NE(root.output.find("  backfill-intents "), std::string::npos);
  EXPECT_NE(root.output.find("Show tool routing statistics\n"), std::string::npos);
}

}  // namespace
}  // namespace orv::cli
