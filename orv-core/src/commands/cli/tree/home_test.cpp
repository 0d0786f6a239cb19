// The `home` tree through the whole command line: export names its bundle
// with a required option, import takes it by position, and the optional
// install root stays absent until given.
#include <gtest/gtest.h>

#include "cli/commands/home.h"
#include "support/cli_tree.h"

#include <string>

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Parses whole `home` command lines and checks the export and import values, the refusals and the
// help texts. subcommand<Home, ...> returns the struct of the chosen sub-command, expect_refused
// matches a fragment of an error, and help_of returns help output as text. Together the three
// tests pin down the declarations of both sub-commands, so changing an argument, its wording or
// its order shows up here.
TEST(HomeTree, ExportAndImportYieldTheirValues) {
  auto out = subcommand<Home, home_cmd::Export>({"home", "export", "--out", "home.zip"});
  EXPECT_EQ(out.out, "home.zip");
  // The help text describes a fallback for the root, but the parser does not apply it: an absent
  // option stays empty for later code to resolve.
  EXPECT_FALSE(out.root.has_value());
  EXPECT_FALSE(out.json);

  auto rooted = subcommand<Home, home_cmd::Export>({"home", "export", "--json", "--root=/srv/orv", "--out=b.zip"});
  EXPECT_EQ(rooted.out, "b.zip");
  // Reading an empty optional through * is undefined, so the test must stop here if the root is
  // missing.
  ASSERT_TRUE(rooted.root.has_value());
  EXPECT_EQ(*rooted.root, "/srv/orv");
  EXPECT_TRUE(rooted.json);

  auto bare = subcommand<Home, home_cmd::Import>({"home", "import", "home.zip"});
  EXPECT_EQ(bare.file, "home.zip");
  EXPECT_FALSE(bare.root.has_value());
  EXPECT_FALSE(bare.replace);
  EXPECT_FALSE(bare.json);

  // The file sits between a flag and an option. Flags take no value, so --replace does not swallow
  // /tmp/home.zip, which still lands in the file field.
  auto full = subcommand<Home, home_cmd::Import>(
      {"home", "import", "--replace", "/tmp/home.zip", "--root", "/Users/me/orv", "--json"});
  EXPECT_EQ(full.file, "/tmp/home.zip");
  ASSERT_TRUE(full.root.has_value());
  EXPECT_EQ(*full.root, "/Users/me/orv");
  EXPECT_TRUE(full.replace);
  EXPECT_TRUE(full.json);
}

TEST(HomeTree, RefusesWhatTheDeclarationsRuleOut) {
  struct Case {
    Words words;
    const char* needle;
  };
  // The two sub-commands are not interchangeable: export takes its bundle only through --out and
  // import only by position, and --replace is import's alone. The row with --json before export
  // shows that the flag belongs to the sub-commands and not to the group.
  const Case cases[] = {
      {{"home", "export"}, "--out <OUT>"},
      {{"home", "export", "--root", "/srv"}, "--out <OUT>"},
      {{"home", "export", "--out"}, "a value is required for '--out <OUT>'"},
      {{"home", "export", "--out="}, "a value is required for '--out <OUT>'"},
      {{"home", "export", "--out", "a.zip", "--out", "b.zip"}, "cannot be used multiple times"},
      {{"home", "export", "--out", "a.zip", "--replace"}, "unexpected argument '--replace' found"},
      {{"home", "export", "a.zip"}, "unexpected argument 'a.zip' found"},
      {{"home", "import"}, "<FILE>"},
      {{"home", "import", "--replace"}, "<FILE>"},
      {{"home", "import", "a.zip", "--out", "b.zip"}, "unexpected argument '--out' found"},
      {{"home", "import", "a.zip", "b.zip"}, "unexpected argument 'b.zip' found"},
      {{"home", "import", "a.zip", "--root"}, "a value is required for '--root <ROOT>'"},
      {{"home", "--json", "export", "--out", "a.zip"}, "unexpected argument '--json' found"},
      {{"home", "move"}, "unrecognized subcommand 'move'"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);

  // The group requires a sub-command, so `home` alone gives help with exit code 2.
  ParseResult bare = parse({"home"});
  EXPECT_EQ(bare.kind, Kind::BareHelp);
  EXPECT_EQ(bare.exit_code(), 2);
}

TEST(HomeTree, HelpShowsTheTextsOfEachSubcommand) {
  std::string group = help_of({"home", "--help"});
  // Both rows sit in one needle, so this also checks that import directly follows export and that
  // their texts line up.
  EXPECT_NE(group.find("\n  export      Pack this orv's home into one file (memory, notes, skills, schedules, settings)\n"
                       "  import      Unpack a home bundle into this install\n"),
            std::string::npos)
      << group;

  std::string out = help_of({"home", "export", "-h"});
  // A required option is spelled out in the usage line, while --root stays folded into [OPTIONS].
  EXPECT_NE(out.find("Usage: orv-core home export [OPTIONS] --out <OUT>\n"), std::string::npos) << out;
  // The padding is part of the check: --out <OUT> is two characters shorter than --root <ROOT>, so
  // it gets four spaces where the other gets two.
  EXPECT_NE(out.find("--out <OUT>    Where to write the bundle (a .zip)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("--root <ROOT>  The install root (default: ORV_PROJECT_PATH, else the current folder)\n"),
            std::string::npos);

  std::string in = help_of({"home", "import", "-h"});
  EXPECT_NE(in.find("Usage: orv-core home import [OPTIONS] <FILE>\n"), std::string::npos) << in;
  // On import neither the file nor --root has a help text, so each row must end right after its
  // placeholder, without trailing spaces.
  EXPECT_NE(in.find("\n  <FILE>\n"), std::string::npos) << in;
  EXPECT_NE(in.find("\n      --root <ROOT>\n"), std::string::npos) << in;
  EXPECT_NE(in.find("Replace a home that already has memories (the old one is moved aside, not deleted)\n"),
            std::string::npos);
}

}  // namespace
}  // namespace orv::cli
