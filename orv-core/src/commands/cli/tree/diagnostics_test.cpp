// Parsing the diagnostic commands (capture … context-truth) into their
// values: typed integer ranges, the checkup path, and the service group with
// its hidden sub-commands.
#include <gtest/gtest.h>

#include "cli/command_value.h"
#include "cli/commands/diagnostics.h"
#include "support/cli_tree.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>


namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Turns command lines for the diagnostic commands into typed values, refusals or help text and
// checks each outcome. Valid lines go through command<T> or subcommand<Group, Sub>, which hand
// back the parsed struct for field checks. Lines that must fail go to expect_refused with a
// fragment of the expected message. Help requests go to parse, whose result carries a kind, an
// exit code and the output text. The tests share no state, so they can run alone or in any order.
TEST(DiagnosticsTree, CaptureDaysIsAnUnsigned32BitCountDefaultingToSeven) {
  EXPECT_EQ(command<Capture>({"capture"}).days, 7u);
  struct Case {
    Words words;
    std::uint32_t days;
  };
  // Covers both ends of the 32-bit range, 0 and 4294967295 (2^32 - 1), plus the --days=value
  // spelling and a leading plus sign, so +30 reads as 30.
  const Case cases[] = {
      {{"capture", "--days", "0"}, 0},
      {{"capture", "--days", "90"}, 90},
      {{"capture", "--days=+30", "--json"}, 30},
      {{"capture", "--days", "4294967295"}, 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(command<Capture>(c.words).days, c.days) << joined(c.words);
  EXPECT_TRUE(command<Capture>({"capture", "--json"}).json);

  // Attached with =, -1 reaches the option as its value and is rejected as a number, so the
  // message quotes it. Separated by a space it may be read as an argument of its own, so the next
  // check pins only the option's name.
  expect_refused({"capture", "--days=-1"}, "invalid value '-1' for '--days <DAYS>'");
  expect_refused({"capture", "--days", "-1"}, "--days <DAYS>");
  // One past the maximum: 2^32 must be refused, since wrapping would quietly give 0, which is a
  // valid count.
  expect_refused({"capture", "--days", "4294967296"}, "invalid value '4294967296' for '--days <DAYS>'");
  expect_refused({"capture", "--days", "week"}, "invalid value 'week' for '--days <DAYS>'");
  expect_refused({"capture", "--days"}, "a value is required for '--days <DAYS>' but none was supplied");
}

TEST(DiagnosticsTree, FlowsTakesAnyByteButNothingWider) {
  // There is no default here: flow 0 is a valid value, so an absent option has to stay
  // distinguishable from it.
  EXPECT_FALSE(command<Flows>({"flows"}).flow.has_value());
  struct Case {
    Words words;
    std::uint8_t flow;
  };
  const Case cases[] = {
      {{"flows", "--flow", "7"}, 7},
      {{"flows", "--flow", "0"}, 0},
      {{"flows", "--flow=255", "--json"}, 255},
      {{"flows", "--flow", "+12"}, 12},
  };
  // An optional equals a plain value only when it holds that value, so a dropped --flow 0 fails
  // here instead of passing as zero.
  for (const auto& c : cases) EXPECT_EQ(command<Flows>(c.words).flow, c.flow) << joined(c.words);

  // 256 is one more than a byte can hold; narrowing it would yield 0, another valid flow, so the
  // range check has to come first.
  expect_refused({"flows", "--flow", "256"}, "invalid value '256' for '--flow <FLOW>'");
  expect_refused({"flows", "--flow=-3"}, "invalid value '-3' for '--flow <FLOW>'");
  expect_refused({"flows", "--flow", "-3"}, "--flow <FLOW>");
  expect_refused({"flows", "--flow", "three"}, "--flow <FLOW>");
}

TEST(DiagnosticsTree, CheckupOutIsAnyNonEmptyPath) {
  auto bare = command<Checkup>({"checkup"});
  EXPECT_FALSE(bare.out.has_value());
  EXPECT_FALSE(bare.json);
  EXPECT_FALSE(bare.quick);

  // Parsing must accept a path without requiring its folder to exist, and must keep a space inside
  // a value that arrives as one argument.
  const char* paths[] = {"reports/today.txt", "/nonexistent/dir/checkup.txt", "with space.txt"};
  for (const char* path : paths) {
    auto v = command<Checkup>({"checkup", "--quick", "--out", path});
    EXPECT_EQ(v.out, std::filesystem::path(path));
    EXPECT_TRUE(v.quick);
  }
  EXPECT_TRUE(command<Checkup>({"checkup", "--json"}).json);

  // An empty text counts as no value in both spellings, so the refusal is the missing-value one
  // and no empty path gets through.
  expect_refused({"checkup", "--out="}, "a value is required for '--out <OUT>' but none was supplied");
  expect_refused({"checkup", "--out", ""}, "a value is required for '--out <OUT>' but none was supplied");
}

// Ties each sub-command name to its alternative in the ServiceCommand variant. The index column
// follows the order of the alternatives, so inserting or reordering one there means renumbering
// the rows here.
TEST(DiagnosticsTree, ServiceSubcommandsReadIntoTheirVariants) {
  struct Case {
    Words words;
    std::size_t index;  // position in ServiceCommand
    const char* path;
  };
  const Case cases[] = {
      {{"service", "start"}, 0, "service start"},
      {{"service", "stop"}, 1, "service stop"},
      {{"service", "status"}, 2, "service status"},
      {{"service", "install"}, 3, "service install"},
      {{"service", "uninstall"}, 4, "service uninstall"},
      {{"service", "start-aux"}, 5, "service start-aux"},
      {{"service", "stop-aux"}, 6, "service stop-aux"},
  };
  for (const auto& c : cases) {
    Cli cli = parse_cli(c.words);
    // This has to stop the test on failure: get_if returns null when another command is held, and
    // the next line dereferences its result.
    ASSERT_TRUE(holds_alternative<Service>(cli.command)) << joined(c.words);
    EXPECT_EQ(get_if<Service>(&cli.command)->command.index(), c.index) << joined(c.words);
    // The path joins the command names with a space, and hidden sub-commands get one like the
    // others.
    EXPECT_EQ(cli.path, c.path);
  }

  auto start = subcommand<Service, service_cmd::Start>({"service", "start"});
  EXPECT_FALSE(start.no_browser);
  EXPECT_FALSE(start.stack.has_value());

  auto both = subcommand<Service, service_cmd::Start>({"service", "start", "--no-browser", "--stack", "dev"});
  EXPECT_TRUE(both.no_browser);
  EXPECT_EQ(both.stack, "dev");

  auto stop = subcommand<Service, service_cmd::Stop>({"service", "stop", "--stack=brand"});
  EXPECT_EQ(stop.stack, "brand");

  // Messages quote the placeholder, which for this option is NAME and not the option's own name as
  // in --days <DAYS>.
  expect_refused({"service", "start", "--stack"}, "a value is required for '--stack <NAME>' but none was supplied");
  // Options belong to the sub-command that declares them: start and stop both take --stack, but
  // --no-browser is known to start alone.
  expect_refused({"service", "stop", "--no-browser"}, "unexpected argument '--no-browser' found");
  expect_refused({"service", "status", "--json"}, "unexpected argument '--json' found");
  expect_refused({"service", "restart"}, "unrecognized subcommand 'restart'");
}

TEST(DiagnosticsTree, ServiceHelpHidesTheAuxSubcommands) {
  // A group typed without a sub-command yields the kind BareHelp and exit code 2, which sets it
  // apart from help that was asked for.
  ParseResult bare = parse({"service"});
  EXPECT_EQ(bare.kind, ParseResult::Kind::BareHelp);
  EXPECT_EQ(bare.exit_code(), 2);
  EXPECT_TRUE(bare.output.starts_with("Service lifecycle for the whole stack (daemon + worker + gateway)."))
      << bare.output;

  const Words requests[] = {{"service", "--help"}, {"service", "-h"}, {"help", "service"}};
  for (const auto& words : requests) {
    ParseResult help = parse(words);
    ASSERT_EQ(help.kind, ParseResult::Kind::Help) << joined(words);
    // The newline and two spaces tie the name to the start of a listing row, and the space after
    // it keeps "start" from matching a start-aux row.
    for (const char* shown : {"\n  start ", "\n  stop ", "\n  status ", "\n  install ", "\n  uninstall ", "\n  help "})
      EXPECT_NE(help.output.find(shown), std::string::npos) << shown << "\n" << help.output;
    // The search is deliberately unanchored: a hidden name must not appear anywhere in the group's
    // help, not even inside a sentence.
    EXPECT_EQ(help.output.find("start-aux"), std::string::npos) << help.output;
    EXPECT_EQ(help.output.find("stop-aux"), std::string::npos) << help.output;
  }

  // Typed by name, a hidden sub-command still has its own help.
  ParseResult aux = parse({"service", "start-aux", "--help"});
  EXPECT_EQ(aux.kind, ParseResult::Kind::Help);
  EXPECT_TRUE(aux.output.starts_with("Start only the aux surfaces (brain console, orv One)")) << aux.output;

  ParseResult start = parse({"service", "start", "--help"});
  EXPECT_NE(start.output.find("--stack <NAME>"), std::string::npos) << start.output;
  EXPECT_NE(start.output.find("--no-browser"), std::string::npos);
}

TEST(DiagnosticsTree, RuntimeStatusLongAboutOnlyUnderLongHelp) {
  const std::string exit_codes = "EXIT CODES (COHERENCE F19): 0 = healthy";

  ParseResult short_help = parse({"runtime-status", "-h"});
  ASSERT_EQ(short_help.kind, ParseResult::Kind::Help);
  // The line break right after the bracket matters: the short about text has no full stop, while
  // the long one below has a full stop and a blank line before the exit codes.
  EXPECT_TRUE(short_help.output.starts_with(
      "Kernel status: daemon, worker, memory DB, MCP summary (JSON for gateway)\n"))
      << short_help.output;
  EXPECT_EQ(short_help.output.find(exit_codes), std::string::npos);
  // Each form of help points to the other one, so this closing hint also shows which of the two
  // was rendered.
  EXPECT_NE(short_help.output.find("Print help (see more with '--help')"), std::string::npos);

  ParseResult long_help = parse({"runtime-status", "--help"});
  EXPECT_TRUE(long_help.output.starts_with(
      "Kernel status: daemon, worker, memory DB, MCP summary (JSON for gateway).\n\n" + exit_codes))
      << long_help.output;
  EXPECT_NE(long_help.output.find("it printed everything you asked for.\n"), std::string::npos);
  EXPECT_NE(long_help.output.find("Print help (see a summary with '-h')"), std::string::npos);

  EXPECT_TRUE(command<RuntimeStatus>({"runtime-status", "--json"}).json);
}

TEST(DiagnosticsTree, ContextTruthTakesAnyCombinationOfItsTexts) {
  auto none = command<ContextTruth>({"context-truth"});
  EXPECT_FALSE(none.json);
  // Each optional converts to whether it holds a value, so one assertion covers all four; even an
  // empty text would count as present.
  EXPECT_FALSE(none.cwd || none.project || none.project_root || none.project_name);

  // Mixes both spellings of a value. The texts come back exactly as typed, including the space in
  // "My App", and the folder need not exist.
  auto all = command<ContextTruth>({"context-truth", "--json", "--cwd", "/no/such/folder", "--project", "p-17",
                                   "--project-root=/srv/app", "--project-name", "My App"});
  EXPECT_TRUE(all.json);
  EXPECT_EQ(all.cwd, "/no/such/folder");
  EXPECT_EQ(all.project, "p-17");
  EXPECT_EQ(all.project_root, "/srv/app");
  EXPECT_EQ(all.project_name, "My App");

  auto some = command<ContextTruth>({"context-truth", "--project-name", "x"});
  EXPECT_FALSE(some.project.has_value());
  EXPECT_EQ(some.project_name, "x");

  // The field is project_root, but the command line accepts only the hyphenated spelling.
  expect_refused({"context-truth", "--project_root", "/srv"}, "unexpected argument '--project_root' found");
}

TEST(DiagnosticsTree, JsonReportsAndTheirPlaceInTheRootHelp) {
  EXPECT_TRUE(command<Summaries>({"summaries", "--json"}).json);
  EXPECT_FALSE(command<Connections>({"connections"}).json);
  EXPECT_TRUE(command<Connections>({"connections", "--json"}).json);
  expect_refused({"summaries", "all"}, "unexpected argument 'all' found");

  ParseResult root = parse({"-h"});
  ASSERT_EQ(root.kind, ParseResult::Kind::Help);
  // The order check starts from the row for home. Each name must then be found at a larger offset
  // than the one before it, so other commands may sit in between, but a swapped pair fails.
  std::size_t last = root.output.find("\n  home ");
  ASSERT_NE(last, std::string::npos);
  for (const char* name : {"capture", "summaries", "connections", "flows", "checkup", "runtime-status", "service",
                           "context-truth"}) {
    auto at = root.output.find(std::string("\n  ") + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name << " is out of order";
    last = at;
  }
  EXPECT_NE(root.output.find("Conversation summaries: what each long thread's summary folded"), std::string::npos);

  // The range of 1 to 30 is help text only at this level: the first test has the parser accept 0
  // and 90.
  ParseResult capture = parse({"capture", "--help"});
  EXPECT_NE(capture.output.find("Window in days (1–30). History is always all-time [default: 7]"),
            std::string::npos)
      << capture.output;
}

}  // namespace
}  // namespace orv::cli
