// The shared rules of the command-line parser, on a small fixture tree that
// holds one of each kind of declaration.
#include "cli/parser/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/parser/help.h"

namespace orv::cli {
namespace {

Command fixture() {
  Command root("tool");
  root.about("Fixture tool");
  root.subcommand(Command("plain").about("No arguments"));
  root.subcommand(
      Command("opts")
          .about("Options of every kind")
          .long_about("Options of every kind.\n\nA second paragraph only the long help shows.")
          .arg(Arg::positional("name").required().help("The name"))
          .arg(Arg::positional("command").required().required_unless("url").help("Command"))
          .arg(Arg::positional("rest").repeated().help("Rest"))
          .arg(Arg::option("url").help("Remote URL"))
          .arg(Arg::flag("json").help("JSON output"))
          .arg(Arg::option("days").type(ValueType::U32).default_value("7").help("Days"))
          .arg(Arg::option("flow").type(ValueType::U8))
          .arg(Arg::option("priority").type(ValueType::I64))
          .arg(Arg::option("ratio").type(ValueType::F64))
          .arg(Arg::option("out").type(ValueType::Path))
          .arg(Arg::option("tag").repeated())
          .arg(Arg::option("ids").repeated().delimiter(','))
          .arg(Arg::option("key").secret())
          .arg(Arg::flag("left").conflicts_with("right"))
          .arg(Arg::flag("right"))
          .arg(Arg::option("internal").hidden().help("Not shown"))
          .arg(Arg::option("site").allow_hyphen_value().hidden())
          .arg(Arg::option("config").short_name('c').help("Config file")));
  Command group("group");
  group.about("A group");
  group.subcommand(Command("one").about("First").arg(Arg::flag("json")));
  group.subcommand(Command("secret-one").about("Hidden one").hidden());
  group.subcommand_required();
  root.subcommand(group);
  Command owner("owner");
  owner.about("Group with an argument of its own");
  owner.arg(Arg::positional("server").required());
  owner.subcommand(Command("add").about("Add"));
  owner.subcommand_required();
  root.subcommand(owner);
  root.subcommand_required();
  return root;
}

ParseResult parse(std::vector<std::string> words) {
  static const Command root = fixture();
  return parse_command_line(root, words);
}

const Matches& leaf(const ParseResult& r) {
  const Matches* m = &r.matches;
  while (m->subcommand()) m = m->subcommand();
  return *m;
}

using Kind = ParseResult::Kind;

TEST(ParserErrors, EachRefusalNamesItsCause) {
  struct Case {
    std::vector<std::string> words;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"--version"}, "error: unexpected argument '--version' found"},
      {{"-V"}, "error: unexpected argument '-V' found"},
      {{"nosuch"}, "error: unrecognized subcommand 'nosuch'"},
      {{"group", "nosuch"}, "error: unrecognized subcommand 'nosuch'"},
      {{"plain", "extra"}, "error: unexpected argument 'extra' found"},
      {{"opts"}, "error: the following required arguments were not provided:"},
      {{"opts", "n", "c", "--days", "abc"}, "error: invalid value 'abc' for '--days <DAYS>': not a whole number of digits 0-9"},
      {{"opts", "n", "c", "--days", "-1"}, "error: a value is required for '--days <DAYS>' but none was supplied"},
      {{"opts", "n", "c", "--days=-1"}, "error: invalid value '-1' for '--days <DAYS>': number out of range (0 to 4294967295)"},
      {{"opts", "n", "c", "--days=-0"}, "error: invalid value '-0' for '--days <DAYS>': not a whole number of digits 0-9"},
      {{"opts", "n", "c", "--flow", "256"}, "error: invalid value '256' for '--flow <FLOW>': number out of range (0 to 255)"},
      {{"opts", "n", "c", "--ratio", "x"}, "error: invalid value 'x' for '--ratio <RATIO>': not a number"},
      {{"opts", "n", "c", "--url"}, "error: a value is required for '--url <URL>' but none was supplied"},
      {{"opts", "n", "c", "--out="}, "error: a value is required for '--out <OUT>' but none was supplied"},
      {{"opts", "n", "c", "--json", "--json"}, "error: the argument '--json' cannot be used multiple times"},
      {{"opts", "n", "c", "--url", "a", "--url", "b"}, "error: the argument '--url <URL>' cannot be used multiple times"},
      {{"opts", "n", "c", "--json=yes"}, "error: unexpected value 'yes' for '--json' found; no more were expected"},
      {{"opts", "n", "c", "--left", "--right"}, "error: the argument '--left' cannot be used with '--right'"},
      {{"owner", "srv"}, "error: 'tool owner' requires a subcommand but one was not provided"},
      {{"owner", "add"}, "error: the following required arguments were not provided:"},
      {{"opts", "n", "c", std::string("\xff\xfe")}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"help", "nosuch"}, "error: unrecognized subcommand 'nosuch'"},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(c.words);
    SCOPED_TRACE(c.words.empty() ? "" : c.words.back());
    ASSERT_EQ(r.kind, Kind::Error) << r.output;
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), c.first_line) << r.output;
    EXPECT_NE(r.output.find("\n\nUsage: tool"), std::string::npos) << r.output;
    EXPECT_TRUE(r.output.ends_with("\n\nFor more information, try '--help'.\n")) << r.output;
  }
}

TEST(ParserErrors, MissingArgumentsAreListedInUsageForm) {
  ParseResult r = parse({"opts"});
  EXPECT_NE(r.output.find("provided:\n  <NAME>\n  <COMMAND>\n\nUsage: tool opts [OPTIONS] <NAME> [COMMAND] [REST]..."),
            std::string::npos)
      << r.output;
}

TEST(ParserErrors, HyphenatedWordsGetTheDoubleDashAdviceAndSimilarNames) {
  ParseResult r = parse({"opts", "n", "c", "--jsn"});
  EXPECT_NE(r.output.find("tip: a similar argument exists: '--json'"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("tip: to pass '--jsn' as a value, use '-- --jsn'"), std::string::npos) << r.output;
  r = parse({"grup"});
  EXPECT_NE(r.output.find("tip: a similar subcommand exists: 'group'"), std::string::npos) << r.output;
  r = parse({"group", "secret"});  // hidden names are never suggested
  EXPECT_EQ(r.output.find("secret-one"), std::string::npos) << r.output;
}

TEST(ParserValues, DefaultsListsAndAttachedValues) {
  ParseResult r = parse({"opts", "n", "c", "r1", "r2", "--tag", "a", "--tag=b", "--ids", "1,2", "--ids=3",
                         "--priority=-5", "--out", "x y", "-c", "cfg"});
  ASSERT_EQ(r.kind, Kind::Matched) << r.output;
  const Matches& m = leaf(r);
  EXPECT_EQ(m.values("rest"), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(m.values("tag"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.values("ids"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(m.value("priority"), "-5");
  EXPECT_EQ(m.value("out"), "x y");
  EXPECT_EQ(m.value("config"), "cfg");
  EXPECT_EQ(m.value("days"), "7");
  EXPECT_FALSE(m.given("days"));
  EXPECT_FALSE(m.value("url").has_value());
  EXPECT_FALSE(m.flag("json"));
}

TEST(ParserValues, AnOptionMayTakeAValueThatLooksLikeAnOption) {
  ParseResult r = parse({"opts", "n", "c", "--site", "-x", "--json"});
  ASSERT_EQ(r.kind, Kind::Matched) << r.output;
  EXPECT_EQ(leaf(r).value("site"), "-x");
  EXPECT_TRUE(leaf(r).flag("json"));
  r = parse({"opts", "n", "c", "--site", "--json"});
  ASSERT_EQ(r.kind, Kind::Matched) << r.output;
  EXPECT_EQ(leaf(r).value("site"), "--json");
  EXPECT_FALSE(leaf(r).flag("json"));
  // Other options keep refusing such a value.
  r = parse({"opts", "n", "c", "--url", "-x"});
  ASSERT_EQ(r.kind, Kind::Error);
  EXPECT_NE(r.output.find("a value is required for '--url <URL>'"), std::string::npos) << r.output;
}

TEST(ParserValues, RequiredUnlessAndDoubleDash) {
  ParseResult r = parse({"opts", "n", "--url", "https://x"});
  ASSERT_EQ(r.kind, Kind::Matched) << r.output;
  EXPECT_FALSE(leaf(r).value("command").has_value());

  r = parse({"opts", "n", "npx", "-y"});
  ASSERT_EQ(r.kind, Kind::Error);
  EXPECT_NE(r.output.find("unexpected argument '-y' found"), std::string::npos);

  r = parse({"opts", "--", "n", "-y", "--json", "group"});
  ASSERT_EQ(r.kind, Kind::Matched) << r.output;
  EXPECT_EQ(leaf(r).value("command"), "-y");
  EXPECT_EQ(leaf(r).values("rest"), (std::vector<std::string>{"--json", "group"}));
  EXPECT_FALSE(leaf(r).flag("json"));

  r = parse({"opts", "n", "c", "-c=a"});
  ASSERT_EQ(r.kind, Kind::Matched);
  EXPECT_EQ(leaf(r).value("config"), "a");
  r = parse({"opts", "n", "c", "-ca"});
  EXPECT_EQ(leaf(r).value("config"), "a");
}

TEST(ParserValues, IntegerLimits) {
  EXPECT_EQ(parse({"opts", "n", "c", "--days", "+4294967295"}).kind, Kind::Matched);
  EXPECT_EQ(parse({"opts", "n", "c", "--days", "4294967296"}).kind, Kind::Error);
  EXPECT_EQ(parse({"opts", "n", "c", "--priority=-9223372036854775808"}).kind, Kind::Matched);
  EXPECT_EQ(parse({"opts", "n", "c", "--priority", "9223372036854775808"}).kind, Kind::Error);
  EXPECT_EQ(parse({"opts", "n", "c", "--days", ""}).kind, Kind::Error);
  EXPECT_EQ(parse({"opts", "n", "c", "--days", " 5"}).kind, Kind::Error);
  for (const char* f : {"1.5", "+2e3", "--ratio=-0.25", "NaN", "inf", "-Infinity"}) {
    std::string given = f;
    std::vector<std::string> words = {"opts", "n", "c"};
    if (given.starts_with("--")) {
      words.push_back(given);
    } else {
      words.push_back("--ratio=" + given);
    }
    EXPECT_EQ(parse(words).kind, Kind::Matched) << f;
  }
  EXPECT_EQ(parse({"opts", "n", "c", "--ratio", "1.5x"}).kind, Kind::Error);
  EXPECT_EQ(parse({"opts", "n", "c", "--ratio", "++1"}).kind, Kind::Error);
}

TEST(ParserHelp, RequestsAndBareGroups) {
  struct Case {
    std::vector<std::string> words;
    Kind kind;
    std::string head;
  };
  const std::vector<Case> cases = {
      {{}, Kind::BareHelp, "Fixture tool"},
      {{"--help"}, Kind::Help, "Fixture tool"},
      {{"-h"}, Kind::Help, "Fixture tool"},
      {{"help"}, Kind::Help, "Fixture tool"},
      {{"help", "group", "one"}, Kind::Help, "First"},
      {{"group", "help", "one"}, Kind::Help, "First"},
      {{"group"}, Kind::BareHelp, "A group"},
      {{"owner"}, Kind::BareHelp, "Group with an argument of its own"},
      {{"opts", "-h"}, Kind::Help, "Options of every kind\n"},
      {{"opts", "--help"}, Kind::Help, "Options of every kind.\n\nA second paragraph"},
      {{"opts", "--days", "x", "--help"}, Kind::Error, "error: invalid value"},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(c.words);
    EXPECT_EQ(r.kind, c.kind) << r.output;
    EXPECT_TRUE(r.output.starts_with(c.head)) << r.output;
    EXPECT_EQ(r.exit_code(), c.kind == Kind::Help ? 0 : 2);
  }
}

TEST(ParserHelp, LayoutListsEverythingVisibleInOrder) {
  std::string root = parse({"--help"}).output;
  EXPECT_NE(root.find("Usage: tool <COMMAND>\n\nCommands:\n  plain       No arguments\n"
                      "  opts        Options of every kind\n  group       A group\n"
                      "  owner       Group with an argument of its own\n"
                      "  help        Print this message or the help of the given subcommand(s)\n\nOptions:\n"
                      "  -h, --help  Print help\n"),
            std::string::npos)
      << root;

  std::string opts = parse({"opts", "-h"}).output;
  EXPECT_NE(opts.find("Arguments:\n  <NAME>"), std::string::npos) << opts;
  EXPECT_NE(opts.find("  [REST]...                  Rest\n"), std::string::npos) << opts;
  EXPECT_NE(opts.find("\n      --days <DAYS>          Days [default: 7]\n      --flow <FLOW>\n"), std::string::npos) << opts;
  EXPECT_NE(opts.find("  -c, --config <CONFIG>      Config file"), std::string::npos) << opts;
  EXPECT_NE(opts.find("  -h, --help                 Print help (see more with '--help')\n"), std::string::npos) << opts;
  EXPECT_EQ(opts.find("--internal"), std::string::npos);
  EXPECT_NE(parse({"opts", "--help"}).output.find("Print help (see a summary with '-h')"), std::string::npos);

  std::string group = parse({"group", "--help"}).output;
  EXPECT_EQ(group.find("secret-one"), std::string::npos);
  EXPECT_EQ(parse({"group", "secret-one"}).kind, Kind::Matched);
  EXPECT_EQ(parse({"opts", "n", "c", "--internal", "x"}).kind, Kind::Matched);
}

TEST(ParserSecrets, MaskedWordsHideSecretValuesOnly) {
  std::vector<std::string> words = {"opts", "n", "c", "--key", "sk-1234567890abcd", "--url=u", "--key=abcdefghijkl"};
  ParseResult r = parse(words);
  ASSERT_EQ(r.kind, Kind::Error);  // --key given twice; spans still recorded up to the failure
  words = {"opts", "n", "c", "--key", "sk-1234567890abcd", "--url=u"};
  r = parse(words);
  ASSERT_EQ(r.kind, Kind::Matched);
  auto masked = masked_words(words, r);
  EXPECT_EQ(masked[4], "sk-1...abcd");
  EXPECT_EQ(masked[5], "--url=u");
  words = {"opts", "n", "c", "--key=abcdefghijkl"};
  r = parse(words);
  EXPECT_EQ(masked_words(words, r)[3], "--key=abcd...ijkl");
}

}  // namespace
}  // namespace orv::cli
