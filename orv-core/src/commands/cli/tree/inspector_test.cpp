// Parsing of the inspector, parameter-rule and server test commands through
// the whole command tree.
#include <gtest/gtest.h>

#include "cli/commands/connection.h"
#include "cli/commands/inspector.h"
#include "support/cli_tree.h"

#include <initializer_list>
#include <string>
#include <vector>


namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

TEST(InspectorTree, TextDefaultsFillAbsentOptions) {
  auto plain = command<cmd::Inspect>({"inspect", "fs"});
  EXPECT_EQ(plain.name, "fs");
  EXPECT_EQ(plain.mode, "ui");
  EXPECT_EQ(command<cmd::Inspect>({"inspect", "fs", "--mode", "cli"}).mode, "cli");
  EXPECT_EQ(command<cmd::Inspect>({"inspect", "fs", "--mode=web"}).mode, "web");  // choices are the handler's

  auto basic = command<cmd::Test>({"test", "fs"});
  EXPECT_EQ(basic.name, "fs");
  EXPECT_EQ(basic.test_type, "basic");
  EXPECT_EQ(command<cmd::Test>({"test", "fs", "--test-type", "soak"}).test_type, "soak");

  // Class template deduction turns the literals into const char*, so both pairs have one type, as
  // a braced list in a range-for requires.
  for (auto [verb, shown] : {std::pair{"inspect", "--mode <MODE>"}, std::pair{"test", "--test-type <TEST_TYPE>"}}) {
    ParseResult help = parse({verb, "--help"});
    ASSERT_EQ(help.kind, Kind::Help);
    EXPECT_NE(help.output.find(shown), std::string::npos) << help.output;
  }
  EXPECT_NE(parse({"inspect", "-h"}).output.find("Inspector mode (ui, cli) [default: ui]"), std::string::npos);
  EXPECT_NE(parse({"test", "-h"}).output.find("Test type (basic, full, performance) [default: basic]"),
            std::string::npos);
}

TEST(InspectorTree, InspectorStartPortIsSixteenBits) {
  EXPECT_FALSE(command<cmd::InspectorStart>({"inspector-start", "fs"}).port);
  struct Case {
    const char* port;
    std::uint16_t want;
  };
  // Both ends of the 16-bit range and a leading plus, which is dropped: `+6274` gives 6274. Port 0
  // parses, so any rule against it belongs to the handler.
  for (auto [port, want] : {Case{"0", 0}, Case{"65535", 65535}, Case{"+6274", 6274}}) {
    auto s = command<cmd::InspectorStart>({"inspector-start", "fs", "--port", port});
    EXPECT_EQ(s.name, "fs");
    EXPECT_EQ(s.port, want) << port;
  }
  // One above the range, a word and a fraction share one message, built from the bad text itself
  // so that the refusal has to quote it.
  for (const char* bad : {"65536", "web", "80.5"})
    expect_refused({"inspector-start", "fs", "--port", bad},
                   std::string("invalid value '") + bad + "' for '--port <PORT>'");
  // Attached, -1 reaches the number check; as a separate word it looks like an option, so the
  // second line only asks that the message names `--port`.
  expect_refused({"inspector-start", "fs", "--port=-1"}, "invalid value '-1' for '--port <PORT>'");
  expect_refused({"inspector-start", "fs", "--port", "-1"}, "'--port <PORT>'");
  expect_refused({"inspector-start", "--port", "8080"}, "<NAME>");
}

TEST(InspectorTree, ServerNameCommands) {
  EXPECT_EQ(command<cmd::InspectorRestart>({"inspector-restart", "fs"}).name, "fs");
  auto d = command<cmd::Debug>({"debug", "fs"});
  EXPECT_EQ(d.name, "fs");
  EXPECT_FALSE(d.method);
  EXPECT_EQ(command<cmd::Debug>({"debug", "fs", "--method", "tools/list"}).method, "tools/list");
  auto a = command<cmd::Analyze>({"analyze", "fs"});
  EXPECT_FALSE(a.output);
  EXPECT_EQ(command<cmd::Analyze>({"analyze", "fs", "--output", "report.md"}).output, "report.md");
  // These six verbs declare the same required `name`, so one message fits them all. `validate` is
  // checked on its own since its missing word is <COMMAND>.
  for (const char* verb : {"inspect", "inspector-start", "inspector-restart", "test", "debug", "analyze"})
    expect_refused({verb}, "the following required arguments were not provided:\n  <NAME>");
}

TEST(InspectorTree, RuleCommands) {
  auto none = command<cmd::MigrateRules>({"migrate-rules"});
  // The or is false only if both flags are off, so one check covers the pair.
  EXPECT_FALSE(none.verify || none.performance_test);
  auto both = command<cmd::MigrateRules>({"migrate-rules", "--performance-test", "--verify"});
  EXPECT_TRUE(both.verify && both.performance_test);

  auto all = command<cmd::AutoGenerateRules>({"auto-generate-rules"});
  EXPECT_FALSE(all.server_name);
  EXPECT_FALSE(all.verbose || all.test);
  // Flags may stand on either side of the positional; `fs` is not taken as a value of `--test`,
  // because flags take none.
  auto one = command<cmd::AutoGenerateRules>({"auto-generate-rules", "--test", "fs", "--verbose"});
  EXPECT_EQ(one.server_name, "fs");
  EXPECT_TRUE(one.verbose && one.test);
  expect_refused({"auto-generate-rules", "fs", "git"}, "unexpected argument 'git' found");
}

TEST(InspectorTree, ValidateTakesACommandLine) {
  auto only = command<cmd::Validate>({"validate", "npx"});
  EXPECT_EQ(only.command, "npx");
  // A repeated positional gives an empty list when nothing follows, unlike the optional list of a
  // repeated option such as search's `--keywords`.
  EXPECT_TRUE(only.args.empty());
  EXPECT_FALSE(only.detailed);

  // `--detailed` between two arguments is taken out as the flag, leaving server.js and /srv in
  // order.
  auto full = command<cmd::Validate>({"validate", "node", "server.js", "--detailed", "/srv"});
  EXPECT_EQ(full.args, (Words{"server.js", "/srv"}));
  EXPECT_TRUE(full.detailed);

  expect_refused({"validate", "npx", "-y", "server-everything"}, "unexpected argument '-y' found");
  // After `--` each word is an argument, so `--detailed` lands in args and the flag stays off. The
  // `--` itself is dropped.
  auto escaped = command<cmd::Validate>({"validate", "npx", "--", "-y", "server-everything", "--detailed"});
  EXPECT_EQ(escaped.args, (Words{"-y", "server-everything", "--detailed"}));
  EXPECT_FALSE(escaped.detailed);
  expect_refused({"validate"}, "<COMMAND>");
}

TEST(InspectorTree, InspectorCleanupTakesNothing) {
  // The result is not compared with anything; parsing to this type is the check.
  command<cmd::InspectorCleanup>({"inspector-cleanup"});
  expect_refused({"inspector-cleanup", "fs"}, "unexpected argument 'fs' found");
  expect_refused({"inspector-cleanup", "--port", "1"}, "unexpected argument '--port' found");
}

// `test` is both a top-level command and a sub-command of `integrations`;
// each word picks its own.
TEST(InspectorTree, TopLevelTestIsNotTheIntegrationsTest) {
  EXPECT_EQ(command<cmd::Test>({"test", "fs"}).name, "fs");
  auto i = command<cmd::Integrations>({"integrations", "test", "notion"});
  // Has to stop the test on a mismatch, because get_if on the next line would then return null and
  // be dereferenced.
  ASSERT_TRUE(holds_alternative<cmd::integrations_cmd::Test>(i.command));
  EXPECT_EQ(get_if<cmd::integrations_cmd::Test>(&i.command)->name, "notion");
}

}  // namespace
}  // namespace orv::cli
