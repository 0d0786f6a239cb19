// The `brand` tree through the whole command line: the folder taken by
// position or, for `fire`, by a defaulted option, and the refusals and help
// texts that follow from the declarations.
#include <gtest/gtest.h>

#include "cli/commands/brand.h"
#include "support/cli_tree.h"

#include <filesystem>
#include <string>

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Feeds whole command lines to the parser and checks the typed result, the refusal message or the
// help text. Accepted lines are read either as a Brand, whose active alternative tells which verb
// was chosen, or directly as one alternative through subcommand. Refusals are matched on a piece
// of the message, so the wording of the parser's errors is pinned here along with the
// declarations. Folders such as ./brands/acme are compared as values and need not exist for these
// checks.
TEST(BrandTree, FolderVerbsTakeTheFolderByPosition) {
  struct Case {
    Words words;
    // Index of the expected alternative, looked up from its type, so reordering the alternatives
    // does not upset the table.
    std::size_t variant;
    std::filesystem::path dir;
    bool json;
  };
  const Case cases[] = {
      {{"brand", "check", "./brands/acme", "--json"}, BrandCommand::index_of<brand_cmd::Check>(), "./brands/acme", true},
      {{"brand", "check", "/brand"}, BrandCommand::index_of<brand_cmd::Check>(), "/brand", false},
      {{"brand", "load", "--json", "b"}, BrandCommand::index_of<brand_cmd::Load>(), "b", true},
      {{"brand", "apply-connectors", "b"}, BrandCommand::index_of<brand_cmd::ApplyConnectors>(), "b", false},
      {{"brand", "smoke", "b", "--json"}, BrandCommand::index_of<brand_cmd::Smoke>(), "b", true},
      // A path is taken with no text-encoding check.
      {{"brand", "check", "caf\xe9"}, BrandCommand::index_of<brand_cmd::Check>(), "caf\xe9", false},
  };
  for (const auto& c : cases) {
    Brand brand = command<Brand>(c.words);
    // An assertion rather than an expectation: with the wrong alternative active, the field checks
    // below would compare another verb's values. A failure here also ends the test before the
    // remaining rows.
    ASSERT_EQ(brand.command.index(), c.variant) << joined(c.words);
    brand.command.visit([&](const auto& v) {
      if constexpr (requires { v.trigger; }) {
        ADD_FAILURE() << joined(c.words) << " parsed as fire";
      } else {
        EXPECT_EQ(v.dir, c.dir) << joined(c.words);
        EXPECT_EQ(v.json, c.json) << joined(c.words);
      }
    });
  }
}

TEST(BrandTree, FireTakesTheFolderOnlyThroughDir) {
  // The member has the form the help describes: `m_`, then 16 and 8 hex digits, 24 in all.
  auto fire = subcommand<Brand, brand_cmd::Fire>({"brand", "fire", "morning", "--member", "m_0123456789abcdef01234567"});
  EXPECT_EQ(fire.trigger, "morning");
  EXPECT_EQ(fire.member, "m_0123456789abcdef01234567");
  EXPECT_EQ(fire.dir, "/brand");
  EXPECT_FALSE(fire.json);

  // Any member text passes: the form in the help is the handler's concern.
  auto given = subcommand<Brand, brand_cmd::Fire>(
      {"brand", "fire", "--member=anyone", "--dir", "./acme", "evening", "--json"});
  // `evening` follows two options yet still becomes the trigger, because `--member=anyone` carries
  // its own value and `--dir` claims `./acme`. That leaves one free word for the one positional.
  EXPECT_EQ(given.trigger, "evening");
  EXPECT_EQ(given.member, "anyone");
  EXPECT_EQ(given.dir, "./acme");
  EXPECT_TRUE(given.json);
}

TEST(BrandTree, RefusesWhatTheDeclarationsRuleOut) {
  struct Case {
    Words words;
    const char* needle;
  };
  // The needles tell which rule refused the line. `<DIR>` and `<TRIGGER>` name a missing
  // positional, `--member <MEMBER>` a missing option. An empty word counts as no value, whether it
  // stands alone or follows `--dir=`. A flag belongs to the verb that declares it, so `--json` in
  // front of `check` is unknown to `brand` itself.
  const Case cases[] = {
      {{"brand", "check"}, "<DIR>"},
      {{"brand", "load", "--json"}, "<DIR>"},
      {{"brand", "apply-connectors"}, "<DIR>"},
      {{"brand", "smoke"}, "<DIR>"},
      {{"brand", "fire", "morning"}, "--member <MEMBER>"},
      {{"brand", "fire", "--member", "m"}, "<TRIGGER>"},
      {{"brand", "fire", "morning", "--member"}, "a value is required for '--member <MEMBER>'"},
      {{"brand", "fire", "t", "--member", "m", "./acme"}, "unexpected argument './acme' found"},
      {{"brand", "load", "--dir", "b"}, "unexpected argument '--dir' found"},
      {{"brand", "smoke", "--dir=b"}, "unexpected argument '--dir=b' found"},
      {{"brand", "check", "a", "b"}, "unexpected argument 'b' found"},
      {{"brand", "check", ""}, "a value is required for '<DIR>'"},
      {{"brand", "fire", "t", "--member", "m", "--dir="}, "a value is required for '--dir <DIR>'"},
      {{"brand", "fire", "t", "--member", "m\xff"}, "invalid UTF-8"},
      {{"brand", "check", "a", "--json", "--json"}, "cannot be used multiple times"},
      {{"brand", "--json", "check", "a"}, "unexpected argument '--json' found"},
      {{"brand", "validate", "a"}, "unrecognized subcommand 'validate'"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);

  // No sub-command at all yields the help instead of a refusal, but with exit code 2, so a calling
  // script still sees a failure.
  ParseResult bare = parse({"brand"});
  EXPECT_EQ(bare.kind, Kind::BareHelp);
  EXPECT_EQ(bare.exit_code(), 2);
}

TEST(BrandTree, HelpShowsTheTextsAndTheDefault) {
  std::string group = help_of({"brand", "--help"});
  std::size_t last = 0;
  for (const char* verb : {"\n  check ", "\n  load ", "\n  apply-connectors ", "\n  smoke ", "\n  fire ", "\n  help "}) {
    // The newline, the indent and the trailing blank make the needle match a row of the command
    // list and not a mention of the verb in some text.
    auto at = group.find(verb);
    ASSERT_NE(at, std::string::npos) << verb << "\n" << group;
    // Each row must start after the one before it, which ties the list to the order of the
    // subcommand calls, with the parser's own `help` last.
    EXPECT_GT(at, last) << verb << " is out of order";
    last = at;
  }

  std::string fire = help_of({"brand", "fire", "-h"});
  EXPECT_TRUE(fire.starts_with("Fire one `schedules.toml` trigger for one member now (the demo \"send it now\" "
                               "button) through the local gateway. Prints the gateway's response\n"))
      << fire;
  // The required option is spelled out in the usage line, while --dir and --json, which may be
  // left out, are folded into [OPTIONS].
  EXPECT_NE(fire.find("Usage: orv-core brand fire [OPTIONS] --member <MEMBER> <TRIGGER>\n"), std::string::npos)
      << fire;
  // The declared text stops at the closing bracket after `schedules.toml`. The parser appends the
  // default itself, so changing the default changes this line too.
  EXPECT_NE(fire.find("The brand folder (for `schedules.toml`) [default: /brand]\n"), std::string::npos) << fire;
  EXPECT_NE(fire.find("The member id (`m_` + 24 lowercase hex)\n"), std::string::npos);

  std::string check = help_of({"brand", "check", "-h"});
  EXPECT_NE(check.find("The brand folder (in a container: /brand)\n"), std::string::npos) << check;
  EXPECT_NE(check.find("Print the report as JSON\n"), std::string::npos) << check;
  // Without a help text the flag's line ends at its name.
  EXPECT_NE(help_of({"brand", "smoke", "-h"}).find("\n      --json\n"), std::string::npos);
}

}  // namespace
}  // namespace orv::cli
