// Parsing of version, update, sock, tools, prompts, resources, capabilities,
// call, call-group and recipe through the whole command tree.
#include <gtest/gtest.h>

#include "cli/commands/catalogue.h"
#include "support/cli_tree.h"

#include <initializer_list>
#include <string>
#include <vector>


namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Runs command lines for the catalogue commands through the whole tree and compares the typed
// values, the refusals and the help texts. The accepted cases also mark where parsing ends:
// contradictory update options, unknown sock words and broken JSON get through, because judging
// them is left to the handlers. Refused cases look for a piece of the message, and help cases
// check both what is shown and what must stay out.
TEST(CatalogueTree, VersionTakesNoArguments) {
  command<cmd::Version>({"version"});
  expect_refused({"version", "extra"}, "error: unexpected argument 'extra' found");
  expect_refused({"version", "--json"}, "error: unexpected argument '--json' found");
}

TEST(CatalogueTree, UpdateWithoutOptionsIsAllOffAndAbsent) {
  auto u = command<cmd::Update>({"update"});
  for (bool flag : {u.check, u.rollback, u.rollback_db, u.rollback_binaries, u.list_backups, u.clean_backups,
                    u.components, u.all, u.yes, u.dry_run, u.json})
    EXPECT_FALSE(flag);
  // These fields are optional values, so the check asks whether a value is present. An option
  // given with a text would fail here whatever the text says.
  EXPECT_FALSE(u.rollback_from);
  EXPECT_FALSE(u.pin_backup);
  EXPECT_FALSE(u.select);
  EXPECT_FALSE(u.unattended_from);
}

TEST(CatalogueTree, UpdateDeclaresNoConflictsBetweenItsOptions) {
  // The line mixes options that would pull in different directions, such as a full rollback with
  // both partial ones and a dry run. Declaring a conflict between any of them would make this test
  // fail.
  auto u = command<cmd::Update>(
      {"update", "--all", "--select", "1,3,5", "--yes", "--rollback", "--rollback-db", "--rollback-binaries",
       "--rollback-from", "20260101-1200", "--pin-backup=b7", "--dry-run", "--json", "--check"});
  EXPECT_TRUE(u.all && u.yes && u.rollback && u.rollback_db && u.rollback_binaries && u.dry_run && u.json &&
              u.check);
  // `--components` is not on the line, which shows that --all, --select and --yes neither require
  // it nor switch it on.
  EXPECT_FALSE(u.components);
  EXPECT_EQ(u.select, "1,3,5");  // one text: the handler reads the numbers
  EXPECT_EQ(u.rollback_from, "20260101-1200");
  // This value was attached with `=`, while the other options took theirs from the following word;
  // both spellings give the plain text.
  EXPECT_EQ(u.pin_backup, "b7");
}

TEST(CatalogueTree, UpdateHiddenOptionParsesButStaysOutOfHelp) {
  auto u = command<cmd::Update>({"update", "--unattended-from", "/tmp/release-root"});
  EXPECT_EQ(u.unattended_from, "/tmp/release-root");

  // Both spellings of help are tried because an option could be hidden from the short form and
  // still be listed in the long one.
  for (const char* help : {"-h", "--help"}) {
    ParseResult r = parse({"update", help});
    ASSERT_EQ(r.kind, Kind::Help);
    // The bare word is searched for, so a leak of the option's help text is caught as well as a
    // leak of its name.
    EXPECT_EQ(r.output.find("unattended"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Check for and install updates"), std::string::npos);
    EXPECT_NE(r.output.find("--rollback-from <ROLLBACK_FROM>"), std::string::npos);
    EXPECT_NE(r.output.find("{current, latest, update_available, …}"), std::string::npos);
  }
  // A hidden option is no suggestion for a typo either.
  ParseResult typo = parse({"update", "--unattended-fro", "x"});
  EXPECT_EQ(typo.kind, Kind::Error);
  // The typed name is one letter short of the real one, about as close as a typo can get, so a
  // suggestion would be expected if the option were visible.
  EXPECT_EQ(typo.output.find("--unattended-from"), std::string::npos) << typo.output;
}

TEST(CatalogueTree, SockTakesAnyCommandWord) {
  auto s = command<cmd::Sock>({"sock", "status", "--stdin"});
  EXPECT_EQ(s.cmd, "status");
  EXPECT_TRUE(s.stdin);
  // A word that the help does not list is still accepted, which keeps the set of relay commands
  // out of the parser.
  auto other = command<cmd::Sock>({"sock", "reload-everything"});
  EXPECT_EQ(other.cmd, "reload-everything");
  EXPECT_FALSE(other.stdin);
  expect_refused({"sock"}, "the following required arguments were not provided:\n  <CMD>");
  expect_refused({"sock", "--stdin"}, "<CMD>");
}

TEST(CatalogueTree, ServerViewsNeedTheServerName) {
  auto t = command<cmd::Tools>({"tools", "fs", "--live"});
  EXPECT_EQ(t.name, "fs");
  EXPECT_TRUE(t.live);
  EXPECT_FALSE(command<cmd::Tools>({"tools", "fs"}).live);
  EXPECT_EQ(command<cmd::Prompts>({"prompts", "fs"}).name, "fs");
  EXPECT_EQ(command<cmd::Resources>({"resources", "fs"}).name, "fs");
  EXPECT_EQ(command<cmd::Capabilities>({"capabilities", "fs"}).name, "fs");
  for (const char* verb : {"tools", "prompts", "resources", "capabilities"})
    expect_refused({verb}, "<NAME>");
  // --live belongs to `tools` alone, although these commands share the server name argument with
  // it.
  expect_refused({"prompts", "fs", "--live"}, "unexpected argument '--live' found");
}

TEST(CatalogueTree, CallKeepsArgumentsAsUnparsedText) {
  auto bare = command<cmd::Call>({"call", "fs", "read_file"});
  EXPECT_EQ(bare.server, "fs");
  EXPECT_EQ(bare.tool, "read_file");
  EXPECT_FALSE(bare.args);
  EXPECT_FALSE(bare.query);

  // The JSON is unfinished on purpose: it must arrive letter for letter, since the parser treats
  // it as plain text.
  auto c = command<cmd::Call>({"call", "fs", "read_file", "{\"path\": oops", "--query", "the readme"});
  EXPECT_EQ(c.args, "{\"path\": oops");
  EXPECT_EQ(c.query, "the readme");

  expect_refused({"call", "fs"}, "<TOOL>");
  expect_refused({"call", "fs", "read_file", "{}", "more"}, "unexpected argument 'more' found");
}

TEST(CatalogueTree, CallGroupWidthIsAMachineWordCount) {
  EXPECT_EQ(command<cmd::CallGroup>({"call-group", "-"}).spec, "-");
  EXPECT_FALSE(command<cmd::CallGroup>({"call-group", "-"}).width);
  EXPECT_FALSE(command<cmd::CallGroup>({"call-group", "-"}).text);

  struct Case {
    const char* width;
    std::size_t want;
  };
  // The last row is 2^64 - 1, the largest value of a 64-bit size, so it matches SIZE_MAX where
  // std::size_t has 64 bits. The leading plus sign in `+8` is accepted and dropped.
  for (auto [width, want] : {Case{"0", 0}, Case{"+8", 8}, Case{"18446744073709551615", SIZE_MAX}}) {
    auto g = command<cmd::CallGroup>({"call-group", "[]", "--width", width, "--text"});
    EXPECT_EQ(g.width, want) << width;
    EXPECT_TRUE(g.text);
  }
  // 18446744073709551616 is one more than the maximum. It must be refused and not wrap round to 0,
  // which would be a valid width.
  for (const char* bad : {"2.5", "four", "18446744073709551616", ""})
    expect_refused({"call-group", "[]", "--width", bad},
                   std::string("invalid value '") + bad + "' for '--width <WIDTH>'");
  expect_refused({"call-group", "[]", "--width=-1"}, "invalid value '-1' for '--width <WIDTH>'");
  // As a separate word, `-1` begins with a dash and need not be refused in the same words as the
  // attached form above, so just the option's name is looked for.
  expect_refused({"call-group", "[]", "--width", "-1"}, "'--width <WIDTH>'");
  expect_refused({"call-group"}, "<SPEC>");
}

TEST(CatalogueTree, LongAboutsShowOnlyUnderLongHelp) {
  struct Case {
    const char* verb;
    const char* about;
    const char* only_in_long;
  };
  for (auto [verb, about, only_in_long] :
       {Case{"call-group", "Run one `together:` block of a graph skill in THIS process (PLAN-GRAPH-SKILLS P0)",
             "Exists so fan width does not multiply `orv-core` processes"},
        Case{"recipe", "Compile a graph RECIPE to actions.json, or show a skill's graph as a recipe",
             "PLAN-GRAPH-SKILLS P1 / §15 Q1."}}) {
    ParseResult short_help = parse({verb, "-h"});
    ASSERT_EQ(short_help.kind, Kind::Help) << verb;
    // The short help goes straight from the summary to the usage line, and the summary has lost
    // its full stop. The long help further down keeps the full stop and continues with the next
    // paragraph.
    EXPECT_TRUE(short_help.output.starts_with(std::string(about) + "\n\nUsage:")) << short_help.output;
    EXPECT_NE(short_help.output.find("Print help (see more with '--help')"), std::string::npos);

    ParseResult long_help = parse({verb, "--help"});
    ASSERT_EQ(long_help.kind, Kind::Help) << verb;
    EXPECT_TRUE(long_help.output.starts_with(std::string(about) + ".\n\n")) << long_help.output;
    EXPECT_NE(long_help.output.find(only_in_long), std::string::npos) << long_help.output;
    // Makes the check two-sided: the phrase found in the long help must be absent from the short
    // one.
    EXPECT_EQ(short_help.output.find(only_in_long), std::string::npos);

    // The parent's list shows the short about.
    ParseResult root = parse({"--help"});
    EXPECT_NE(root.output.find(std::string(about) + "\n"), std::string::npos) << verb;
  }
}

TEST(CatalogueTree, RecipeKeepsItsSubcommandWordsForItsOwnBuilder) {
  // Without a sub-command, `recipe` answers with its help and exit code 2, and the usage line
  // shows `<COMMAND>` as something that must be given.
  ParseResult bare = parse({"recipe"});
  EXPECT_EQ(bare.kind, Kind::BareHelp);
  EXPECT_EQ(bare.exit_code(), 2);
  EXPECT_NE(bare.output.find("Usage: orv-core recipe <COMMAND>"), std::string::npos) << bare.output;

}

}  // namespace
}  // namespace orv::cli
