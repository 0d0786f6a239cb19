// Parsing of the server lifecycle and configuration commands through the
// whole command tree.
#include <gtest/gtest.h>

#include "cli/commands/lifecycle.h"
#include "support/cli_tree.h"

#include <initializer_list>
#include <string>
#include <vector>


namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Covers status with and without its server name. No name is a valid line whose value is absent,
// while a second name is refused, since the positional is not repeated.
TEST(LifecycleTree, StatusNameIsOptional) {
  auto all = command<cmd::Status>({"status"});
  EXPECT_FALSE(all.name);
  EXPECT_FALSE(all.detailed);
  auto one = command<cmd::Status>({"status", "fs", "--detailed"});
  EXPECT_EQ(one.name, "fs");
  EXPECT_TRUE(one.detailed);
  expect_refused({"status", "fs", "git"}, "unexpected argument 'git' found");
}

TEST(LifecycleTree, NamedServerCommandsRequireTheName) {
  EXPECT_EQ(command<cmd::Remove>({"remove", "fs"}).name, "fs");
  EXPECT_EQ(command<cmd::Reconnect>({"reconnect", "fs"}).name, "fs");
  EXPECT_EQ(command<cmd::Config>({"config", "fs"}).name, "fs");
  // The needle puts <NAME> directly after the message, so it has to be the first argument
  // reported. That matters for update-config, which lacks its command here as well.
  for (const char* verb : {"remove", "reconnect", "config", "update-config", "config-startup"})
    expect_refused({verb}, "the following required arguments were not provided:\n  <NAME>");
}

TEST(LifecycleTree, HealthCheckMetricsFlag) {
  EXPECT_FALSE(command<cmd::HealthCheck>({"health-check"}).metrics);
  EXPECT_TRUE(command<cmd::HealthCheck>({"health-check", "--metrics"}).metrics);
  expect_refused({"health-check", "--metrics", "--metrics"}, "cannot be used multiple times");
}

TEST(LifecycleTree, CommandsWithoutArgumentsRefuseAny) {
  // The results are dropped: what counts is that each line parses to its own type.
  command<cmd::Migrate>({"migrate"});
  command<cmd::RemoveAll>({"remove-all"});
  command<cmd::ReconnectAll>({"reconnect-all"});
  command<cmd::ExportServers>({"export-servers"});
  command<cmd::ImportServers>({"import-servers"});
  for (const char* verb : {"migrate", "remove-all", "reconnect-all", "export-servers", "import-servers"}) {
    expect_refused({verb, "fs"}, "unexpected argument 'fs' found");
    expect_refused({verb, "--force"}, "unexpected argument '--force' found");
  }
}

TEST(LifecycleTree, UpdateConfigCollectsTheNewArgumentsInOrder) {
  auto only = command<cmd::UpdateConfig>({"update-config", "fs", "npx"});
  EXPECT_EQ(only.name, "fs");
  EXPECT_EQ(only.command, "npx");
  EXPECT_TRUE(only.args.empty());

  // fs and npx are taken first, and the three remaining words keep the order they were typed in.
  auto more = command<cmd::UpdateConfig>({"update-config", "fs", "npx", "server-filesystem", "/srv", "/tmp"});
  EXPECT_EQ(more.args, (Words{"server-filesystem", "/srv", "/tmp"}));

  expect_refused({"update-config", "fs"}, "<COMMAND>");
  // A new command line with its own options must come after "--".
  expect_refused({"update-config", "fs", "npx", "-y", "server-filesystem"}, "unexpected argument '-y' found");
  // Everything after `--` is a plain word, so `-y` and `--root` land in args; the `--` itself is
  // not kept.
  auto escaped = command<cmd::UpdateConfig>({"update-config", "fs", "npx", "--", "-y", "server-filesystem", "--root"});
  EXPECT_EQ(escaped.args, (Words{"-y", "server-filesystem", "--root"}));
}

TEST(LifecycleTree, ConfigStartupSetIsRepeatedAndKeptAsTyped) {
  auto none = command<cmd::ConfigStartup>({"config-startup", "fs"});
  EXPECT_TRUE(none.startup_args.empty());

  // Three uses add up in the order typed. `a=1,c=3` stays one entry, as commas do not split, and
  // `no-equals` is accepted, so code that uses the pairs has to deal with an entry without an
  // equals sign.
  auto two = command<cmd::ConfigStartup>({"config-startup", "fs", "--set", "b=2", "--set=a=1,c=3", "--set", "no-equals"});
  EXPECT_EQ(two.name, "fs");
  EXPECT_EQ(two.startup_args, (Words{"b=2", "a=1,c=3", "no-equals"}));

  expect_refused({"config-startup", "fs", "--set"}, "a value is required for '--set <STARTUP_ARGS>'");
  expect_refused({"config-startup", "fs", "--startup-args", "a=1"}, "unexpected argument '--startup-args' found");

  ParseResult help = parse({"config-startup", "--help"});
  ASSERT_EQ(help.kind, Kind::Help);
  EXPECT_NE(help.output.find("--set <STARTUP_ARGS>"), std::string::npos) << help.output;
}

// The key of a startup pair stays readable; its value is masked, a short
// one down to its first character.
TEST(LifecycleTree, StartupSettingsAreMaskedInLogs) {
  // The words cover both spellings, `--set X` and `--set=X`, and values of different lengths. The
  // 12 characters abcdefghijkl show four at each end, abcd...ijkl, while sk-1 shows its s and
  // nothing more. Without an equals sign the whole word counts as the value, so novalue is cut to
  // its n. In `a=b=c` the first equals sign ends the key, leaving b=c to be masked.
  Words words = {"config-startup", "fs", "--set", "API_KEY=sk-live-0123456789", "--set=TOKEN=abcdefghijkl",
                 "--set", "api_key=sk-1", "--set=novalue", "--set", "a=b=c"};
  ParseResult r = parse_command_line(tree(), words);
  ASSERT_EQ(r.kind, Kind::Matched);
  Words masked = masked_words(words, r);
  EXPECT_EQ(masked, (Words{"config-startup", "fs", "--set", "API_KEY=sk-l...6789", "--set=TOKEN=abcd...ijkl",
                           "--set", "api_key=s...", "--set=n...", "--set", "a=b..."}));
}

TEST(LifecycleTree, MigrateExplainsItselfUnderLongHelp) {
  // Kept without a full stop, because the short help and the command list drop it; the long help
  // check adds it back.
  const std::string about = "Apply any pending orv-core.db schema migrations, then exit";
  ParseResult short_help = parse({"migrate", "-h"});
  ASSERT_EQ(short_help.kind, Kind::Help);
  EXPECT_TRUE(short_help.output.starts_with(about + "\n\nUsage: orv-core migrate\n")) << short_help.output;

  ParseResult long_help = parse({"migrate", "--help"});
  ASSERT_EQ(long_help.kind, Kind::Help);
  EXPECT_TRUE(long_help.output.starts_with(about + ".\n\nOpening the catalog DB")) << long_help.output;
  EXPECT_NE(long_help.output.find("this is really \"open it and get out\""), std::string::npos);

  // A newline must follow at once, so the command list carries neither the full stop nor the
  // longer text.
  ParseResult root = parse({"help"});
  EXPECT_NE(root.output.find(about + "\n"), std::string::npos);
}

}  // namespace
}  // namespace orv::cli
