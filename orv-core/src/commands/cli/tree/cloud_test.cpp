// The `cloud` tree through the whole command line: the optional provision
// file of first boot, the three sub-commands that take nothing but --json,
// and the named web service in the help of --skip-exchange.
#include <gtest/gtest.h>

#include "cli/commands/cloud.h"
#include "support/cli_tree.h"

#include <string>

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Parses `cloud` command lines and checks the typed results, the refusals and the help.
// `first-boot` is the one verb with arguments of its own, so it gets separate checks for the bare
// and the full form, while the others are tested with and without --json. The refusal table then
// confirms that arguments do not spill over from one verb to another or up to `cloud` itself.
TEST(CloudTree, FirstBootTakesAnOptionalFileAndTwoFlags) {
  auto bare = subcommand<Cloud, cloud_cmd::FirstBoot>({"cloud", "first-boot"});
  // The default path is named in the help text but not declared as a default, so the parser leaves
  // the field empty and the handler can tell an omitted file from a given one.
  EXPECT_FALSE(bare.provision.has_value());
  EXPECT_FALSE(bare.skip_exchange);
  EXPECT_FALSE(bare.json);

  auto full = subcommand<Cloud, cloud_cmd::FirstBoot>(
      {"cloud", "first-boot", "--skip-exchange", "/data/.provision.json", "--json"});
  // Has to stop the test on failure, because the next line dereferences the optional.
  ASSERT_TRUE(full.provision.has_value());
  EXPECT_EQ(*full.provision, "/data/.provision.json");
  EXPECT_TRUE(full.skip_exchange);
  EXPECT_TRUE(full.json);
}

TEST(CloudTree, GateAndTestVerbsTakeOnlyJson) {
  // The extra parentheses are needed: the comma between the template arguments would otherwise
  // make the preprocessor see two macro arguments.
  EXPECT_FALSE((subcommand<Cloud, cloud_cmd::Check>({"cloud", "check"}).json));
  EXPECT_TRUE((subcommand<Cloud, cloud_cmd::Check>({"cloud", "check", "--json"}).json));
  EXPECT_FALSE((subcommand<Cloud, cloud_cmd::Selftest>({"cloud", "selftest"}).json));
  EXPECT_TRUE((subcommand<Cloud, cloud_cmd::Selftest>({"cloud", "selftest", "--json"}).json));
  EXPECT_FALSE((subcommand<Cloud, cloud_cmd::ApplyConnectors>({"cloud", "apply-connectors"}).json));
  EXPECT_TRUE((subcommand<Cloud, cloud_cmd::ApplyConnectors>({"cloud", "apply-connectors", "--json"}).json));
}

TEST(CloudTree, RefusesWhatTheDeclarationsRuleOut) {
  struct Case {
    Words words;
    const char* needle;
  };
  // Square brackets in `[PROVISION]` mark an argument that may be left out, yet an empty word is
  // still refused: omitting the file and giving an empty one are different things. The flag cases
  // show that --skip-exchange takes no value and may be given once.
  const Case cases[] = {
      {{"cloud", "first-boot", "a.json", "b.json"}, "unexpected argument 'b.json' found"},
      {{"cloud", "first-boot", ""}, "a value is required for '[PROVISION]'"},
      {{"cloud", "first-boot", "--provision", "a.json"}, "unexpected argument '--provision' found"},
      {{"cloud", "first-boot", "--skip-exchange=yes"}, "unexpected value 'yes' for '--skip-exchange'"},
      {{"cloud", "first-boot", "--skip-exchange", "--skip-exchange"}, "cannot be used multiple times"},
      {{"cloud", "check", "x"}, "unexpected argument 'x' found"},
      {{"cloud", "selftest", "x"}, "unexpected argument 'x' found"},
      // Unlike the brand sub-command of the same name, no folder.
      {{"cloud", "apply-connectors", "/brand"}, "unexpected argument '/brand' found"},
      {{"cloud", "check", "--skip-exchange"}, "unexpected argument '--skip-exchange' found"},
      {{"cloud", "--json", "check"}, "unexpected argument '--json' found"},
      {{"cloud", "firstboot"}, "unrecognized subcommand 'firstboot'"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);

  ParseResult bare = parse({"cloud"});
  EXPECT_EQ(bare.kind, Kind::BareHelp);
  EXPECT_EQ(bare.exit_code(), 2);
}

TEST(CloudTree, HelpNamesTheWebServiceAndTheDefaultFile) {
  std::string help = help_of({"cloud", "first-boot", "--help"});
  EXPECT_NE(help.find("Usage: orv-core cloud first-boot [OPTIONS] [PROVISION]\n"), std::string::npos) << help;
  EXPECT_NE(help.find("The provision file (default `$ORV_DATA_DIR/.provision.json`)\n"), std::string::npos);
  // The host is taken from the same constant that the help is built from, so changing it needs no
  // edit here. The newline at the end of the expected text also shows that this long help is
  // printed as one unwrapped line.
  EXPECT_NE(help.find("--skip-exchange  Do not call " + std::string(cloud_cmd::kWebServiceHost) +
                      ": keep the ORV_TOKEN / ORV_USER_ID already in `/data/.env` (tests, and a rebuild that kept "
                      "its volume)\n"),
            std::string::npos)
      << help;

  std::string group = help_of({"cloud", "-h"});
  std::size_t last = 0;
  for (const char* verb : {"\n  first-boot ", "\n  check ", "\n  selftest ", "\n  apply-connectors ", "\n  help "}) {
    auto at = group.find(verb);
    ASSERT_NE(at, std::string::npos) << verb << "\n" << group;
    // `last` holds the position of the previous row, so a verb listed too early fails here, while
    // a missing one has already stopped the test above.
    EXPECT_GT(at, last) << verb << " is out of order";
    last = at;
  }
  EXPECT_NE(group.find("Chat-free health checks for the canary and the restore drill\n"), std::string::npos);
}

}  // namespace
}  // namespace orv::cli
