// Parsing the report commands (self-improve-run … home) into their values:
// defaults, typed integers and their refusals, optional positionals, and the
// externally-built brand, cloud and home groups.
#include <gtest/gtest.h>

#include "cli/commands/reports.h"
#include "support/cli_tree.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>


namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// The expected values repeat the defaults declared in reports.cpp, where they are written as text,
// so a change there has to be made here too.
TEST(ReportsTree, DefaultsFillAbsentValues) {
  auto replay = command<Replay>({"replay"});
  EXPECT_EQ(replay.limit, 5u);
  EXPECT_FALSE(replay.run);
  EXPECT_FALSE(replay.json);

  auto arms = command<ReplayArms>({"replay-arms"});
  EXPECT_EQ(arms.against, "none");
  EXPECT_EQ(arms.limit, 20u);
  EXPECT_FALSE(arms.run);

  EXPECT_EQ(command<Findings>({"findings"}).audience, "all");

  auto loops = command<Loops>({"loops"});
  EXPECT_EQ(loops.action, "list");
  // The action has a default and the id has none, so a bare `loops` gives "list" and an empty id
  // rather than 0.
  EXPECT_FALSE(loops.id.has_value());
  EXPECT_FALSE(loops.json);
}

TEST(ReportsTree, LimitAcceptsUnsignedDecimals) {
  struct Case {
    Words words;
    std::size_t limit;
  };
  // A leading plus sign is allowed. The largest row is 2^64 - 1, the maximum of a 64-bit size_t;
  // one more is among the refusals in the next test.
  const Case cases[] = {
      {{"replay", "--limit", "0"}, 0},
      {{"replay", "--limit", "+12"}, 12},
      {{"replay", "--limit=7", "--run", "--json"}, 7},
      {{"replay", "--limit", "18446744073709551615"}, std::numeric_limits<std::size_t>::max()},
  };
  // The words are printed with a failure, since the line number is the same for all rows.
  for (const auto& c : cases) EXPECT_EQ(command<Replay>(c.words).limit, c.limit) << joined(c.words);

  // Checks the signed form on the second command that has a --limit, here between other options.
  auto arms = command<ReplayArms>({"replay-arms", "--against", "chatgpt", "--run", "--limit", "+3"});
  EXPECT_EQ(arms.against, "chatgpt");
  EXPECT_TRUE(arms.run);
  EXPECT_EQ(arms.limit, 3u);
}

TEST(ReportsTree, LimitRefusesWhatIsNotAnUnsignedInteger) {
  // A negative number is tried both joined by the equals sign and as a separate word, because a
  // separate word with a hyphen can also be read as an option. 18446744073709551616 is 2^64, one
  // past the largest value, and must be refused rather than wrap round to 0.
  const Words cases[] = {
      {"replay", "--limit=-1"},
      {"replay", "--limit", "-1"},
      {"replay", "--limit", "2.5"},
      {"replay", "--limit", "five"},
      {"replay", "--limit", "18446744073709551616"},
      {"replay", "--limit", ""},
      {"replay-arms", "--limit", "-20"},
      {"replay-arms", "--limit=1e3"},
  };
  for (const auto& words : cases) {
    ParseResult r = parse(words);
    EXPECT_EQ(r.kind, ParseResult::Kind::Error) << joined(words);
    EXPECT_EQ(r.exit_code(), 2) << joined(words);
    // Only the name of the option is looked for, so the rows may fail for different reasons and
    // with different wording.
    EXPECT_NE(r.output.find("--limit <LIMIT>"), std::string::npos) << r.output;
  }
}

TEST(ReportsTree, LoopsTakesAnyActionAndAnOptionalSignedId) {
  struct Case {
    Words words;
    const char* action;
    std::optional<std::int64_t> id;
  };
  // The negative ids follow "--", which stops them from being read as options. The two longest
  // numbers are the limits of a signed 64-bit integer, -2^63 and 2^63 - 1. "snooze" is not among
  // the actions in the help, yet it parses.
  const Case cases[] = {
      {{"loops", "close"}, "close", std::nullopt},
      {{"loops", "close", "42"}, "close", 42},
      {{"loops", "drop", "+8", "--json"}, "drop", 8},
      {{"loops", "drop", "--", "-5"}, "drop", -5},
      {{"loops", "close", "--", "-9223372036854775808"}, "close", std::numeric_limits<std::int64_t>::min()},
      {{"loops", "close", "9223372036854775807"}, "close", std::numeric_limits<std::int64_t>::max()},
      {{"loops", "snooze"}, "snooze", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = command<Loops>(c.words);
    EXPECT_EQ(v.action, c.action) << joined(c.words);
    // Two optionals are compared: they are equal when both are empty or when both hold the same
    // number, so an absent id is not confused with 0.
    EXPECT_EQ(v.id, c.id) << joined(c.words);
  }
}

TEST(ReportsTree, LoopsRefusesABadId) {
  ParseResult word = parse({"loops", "close", "abc"});
  // The brackets in '[ID]' mark the argument as optional; a word that is given still has to
  // convert.
  EXPECT_EQ(word.kind, ParseResult::Kind::Error);
  EXPECT_NE(word.output.find("invalid value 'abc' for '[ID]'"), std::string::npos) << word.output;

  // This is 2^63, one more than the largest id accepted in the test above.
  ParseResult too_big = parse({"loops", "close", "9223372036854775808"});
  EXPECT_EQ(too_big.kind, ParseResult::Kind::Error);
  EXPECT_NE(too_big.output.find("[ID]"), std::string::npos) << too_big.output;

  // "close" and "1" fill the two declared positionals, so "2" has no place left.
  ParseResult extra = parse({"loops", "close", "1", "2"});
  EXPECT_EQ(extra.kind, ParseResult::Kind::Error);
  EXPECT_NE(extra.output.find("unexpected argument '2' found"), std::string::npos) << extra.output;
}

TEST(ReportsTree, FreeTextsReachTheHandlerUnchanged) {
  // "nobody" is not one of the audiences in the help. The parse must hand it on without a
  // complaint.
  EXPECT_EQ(command<Findings>({"findings", "--audience", "nobody"}).audience, "nobody");
  EXPECT_EQ(command<Findings>({"findings", "--audience="}).audience, "");

  // The colons in the label have no meaning for the parser, so the scope arrives as one text.
  auto vocab = command<Vocab>({"vocab", "workbench:skill-console:morning-briefing", "--json"});
  EXPECT_EQ(vocab.label, "workbench:skill-console:morning-briefing");
  EXPECT_TRUE(vocab.json);
  EXPECT_FALSE(command<Vocab>({"vocab"}).label.has_value());
}

TEST(ReportsTree, TurnAndIntentSignalDeclareNoConflictsOrRequirements) {
  auto bare = command<Turn>({"turn"});
  EXPECT_FALSE(bare.id.has_value());
  EXPECT_FALSE(bare.last);

  // The id and --last would each be enough to choose a turn. Both must arrive in their fields,
  // with neither clearing the other.
  auto both = command<Turn>({"turn", "3fa2", "--last", "--derive", "--json"});
  EXPECT_EQ(both.id, "3fa2");
  EXPECT_TRUE(both.last);
  EXPECT_TRUE(both.derive);
  EXPECT_TRUE(both.json);

  // With no prompt and no file the line still parses, and both fields are empty.
  auto neither = command<IntentSignal>({"intent-signal"});
  EXPECT_FALSE(neither.prompt.has_value());
  EXPECT_FALSE(neither.file.has_value());

  auto prompt_and_file = command<IntentSignal>({"intent-signal", "book a table", "--file", "prompts.txt"});
  EXPECT_EQ(prompt_and_file.prompt, "book a table");
  EXPECT_EQ(prompt_and_file.file, "prompts.txt");
}

// Each pair sets one flag and checks that another stays off, or compares a command with and
// without its flag, so a value read from the wrong argument shows up.
TEST(ReportsTree, FlagsLandInTheirFields) {
  auto brief = command<Brief>({"brief", "--fresh"});
  EXPECT_TRUE(brief.fresh);
  EXPECT_FALSE(brief.json);
  EXPECT_TRUE(command<Builds>({"builds", "--json"}).json);
  EXPECT_FALSE(command<Stacks>({"stacks"}).json);
  EXPECT_TRUE(command<Stacks>({"stacks", "--json"}).json);
}

TEST(ReportsTree, CommandsWithoutArgumentsRefuseAny) {
  command<SelfImproveRun>({"self-improve-run"});
  command<SelfImproveDashboard>({"self-improve-dashboard"});

  // These commands declare no arguments, so a plain word and an option are refused with the same
  // phrase. --json is tried because the neighbouring reports do accept it.
  const Words cases[] = {
      {"self-improve-run", "now"},
      {"self-improve-run", "--json"},
      {"self-improve-dashboard", "--port", "80"},
  };
  for (const auto& words : cases) {
    ParseResult r = parse(words);
    EXPECT_EQ(r.kind, ParseResult::Kind::Error) << joined(words);
    EXPECT_NE(r.output.find("unexpected argument"), std::string::npos) << r.output;
  }
}

TEST(ReportsTree, ExternalGroupsCalledBareShowHelpOnTheErrorStream) {
  struct Case {
    const char* name;
    const char* about_start;
  };
  const Case cases[] = {
      {"brand", "Brand stacks (ORV_STACK=brand): `brand check <dir>`"},
      {"cloud", "Consumer cloud orvs (ORV_STACK=cloud)"},
      {"home", "Move an orv's home between installs (cloud ↔ Mac)"},
  };
  for (const auto& c : cases) {
    ParseResult bare = parse({c.name});
    // A group without a verb is its own kind of result, BareHelp, with exit code 2. It carries a
    // help text but is kept apart from the Help kind that --help gives.
    EXPECT_EQ(bare.kind, ParseResult::Kind::BareHelp) << c.name;
    EXPECT_EQ(bare.exit_code(), 2);
    // Only the start of the about text is compared, so the rest of it can be reworded without
    // touching this test.
    EXPECT_TRUE(bare.output.starts_with(c.about_start)) << bare.output;

    // The group has no options of its own.
    ParseResult option = parse({c.name, "--json"});
    EXPECT_EQ(option.kind, ParseResult::Kind::Error) << c.name;
  }
}

TEST(ReportsTree, HelpShowsAboutsDefaultsAndTheLongAboutOfFindings) {
  ParseResult root = parse({"--help"});
  ASSERT_EQ(root.kind, ParseResult::Kind::Help);
  // The same order as the calls in add_report_verbs; a verb that is added or moved there has to be
  // added or moved here.
  const char* order[] = {"self-improve-run", "self-improve-dashboard", "builds", "stacks",  "vocab",
                         "intent-signal",    "turn",                   "replay", "replay-arms", "findings",
                         "loops",            "brief",                  "brand",  "cloud",   "home"};
  std::size_t last = 0;
  for (const char* name : order) {
    // The trailing space matters: without it "replay" would also match the row of "replay-arms".
    // Each search starts from the top, so a missing name and a misplaced name fail with different
    // messages.
    auto at = root.output.find(std::string("\n  ") + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name << " is out of order";
    last = at;
  }
  EXPECT_NE(root.output.find("Run headless self-improve (scheduler or manual). Uses scripts/self_improve_run.py"),
            std::string::npos);

  ParseResult replay = parse({"replay", "--help"});
  EXPECT_NE(replay.output.find("--limit <LIMIT>"), std::string::npos) << replay.output;
  // The declared help text ends at "pass"; the part in brackets is added from the default value.
  EXPECT_NE(replay.output.find("How many turns to replay in this pass [default: 5]"), std::string::npos);
  EXPECT_NE(parse({"replay-arms", "-h"}).output.find("[default: none]"), std::string::npos);

  ParseResult loops = parse({"loops", "--help"});
  // Both positionals are in brackets because neither has to be given, and they appear in the order
  // of their declaration.
  EXPECT_NE(loops.output.find("Usage: orv-core loops [OPTIONS] [ACTION] [ID]"), std::string::npos) << loops.output;
  EXPECT_NE(loops.output.find("list | run | close | drop [default: list]"), std::string::npos) << loops.output;

  const std::string second_paragraph = "The operator view: EVERY open finding";
  ParseResult short_help = parse({"findings", "-h"});
  // The short text is the first paragraph without its full stop, followed directly by a line
  // break.
  EXPECT_TRUE(short_help.output.starts_with("What the proactive loops have found (PLAN-PROACTIVE-LOOPS §6.2)\n"))
      << short_help.output;
  EXPECT_EQ(short_help.output.find(second_paragraph), std::string::npos);
  // findings has a longer text, so its short help points to --help.
  EXPECT_NE(short_help.output.find("Print help (see more with '--help')"), std::string::npos);
  // "(default)" is part of the written help text, and "[default: all]" is added after it from the
  // declared value.
  EXPECT_NE(short_help.output.find("Show only this audience: user | operator | all (default) [default: all]"),
            std::string::npos);

  ParseResult long_help = parse({"findings", "--help"});
  EXPECT_TRUE(long_help.output.starts_with("What the proactive loops have found (PLAN-PROACTIVE-LOOPS §6.2).\n\n"
                                           "The operator view: EVERY open finding"))
      << long_help.output;
  EXPECT_NE(long_help.output.find("how a command becomes unguessable.\n"), std::string::npos);
  // The list in the root help uses the short text even when the root was asked with --help.
  EXPECT_NE(root.output.find("What the proactive loops have found (PLAN-PROACTIVE-LOOPS §6.2)\n"), std::string::npos);
}

}  // namespace
}  // namespace orv::cli
