// Parsing of the health, registry, roots, approvals and progress commands
// through the whole tree, down to their typed command values.
#include <gtest/gtest.h>

#include "cli/commands/health.h"
#include "support/cli_tree.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Feeds full command lines for the health, registry, roots, approvals and progress verbs to the
// parser and checks what comes out. It covers the verbs' order in the tree, their defaults, number
// ranges, repeated options, required positionals and help texts. Accepted lines are read back as
// cmd structs through command<T>, refused ones are matched by a fragment of their message, and
// help is searched as text. Changing an argument or its wording in the declarations therefore
// usually needs a matching change here.
TEST(HealthVerbs, TakeTheirPlaceInTheTree) {
  // The neighbours routing-stats and parallel frame the list, so a verb added, lost or moved at
  // either edge is noticed as well.
  const Words run{"routing-stats",    "start-monitoring", "stop-monitoring", "health-check-detailed",
                  "health-dashboard", "health-stats",     "registry",        "roots",
                  "update-roots",     "clear-roots",      "approvals",       "approval-policy",
                  "auto-approve",     "progress",         "cancel",          "clear-progress",
                  "parallel"};
  EXPECT_EQ(run_from("routing-stats", run.size()), run);
}

TEST(HealthVerbs, DefaultsAreSuppliedAndTyped) {
  auto mon = command<cmd::StartMonitoring>({"start-monitoring"});
  EXPECT_EQ(mon.interval, 30u);
  EXPECT_FALSE(mon.auto_recovery);
  // A leading plus sign is accepted and dropped, so +5 reads as 5.
  auto given = command<cmd::StartMonitoring>({"start-monitoring", "--interval", "+5", "--auto-recovery"});
  EXPECT_EQ(given.interval, 5u);
  EXPECT_TRUE(given.auto_recovery);
  // The largest 64-bit value, 2^64 - 1, must arrive without loss; the refusals below try the next
  // number up.
  EXPECT_EQ(command<cmd::StartMonitoring>({"start-monitoring", "--interval=18446744073709551615"}).interval, UINT64_MAX);

  EXPECT_EQ(command<cmd::HealthDashboard>({"health-dashboard"}).refresh, 0u);
  EXPECT_EQ(command<cmd::HealthDashboard>({"health-dashboard", "--refresh", "10"}).refresh, 10u);

  auto reg = command<cmd::Registry>({"registry"});
  EXPECT_EQ(reg.filter, "all");
  EXPECT_FALSE(reg.detailed);
  auto odd = command<cmd::Registry>({"registry", "--filter", "broken", "--detailed"});
  EXPECT_EQ(odd.filter, "broken");  // the handler judges the choice
  EXPECT_TRUE(odd.detailed);

  auto appr = command<cmd::Approvals>({"approvals", "fs"});
  EXPECT_EQ(appr.name, "fs");
  EXPECT_FALSE(appr.pending);
  EXPECT_EQ(appr.limit, 20u);
  auto pend = command<cmd::Approvals>({"approvals", "fs", "--pending", "--limit", "5"});
  EXPECT_TRUE(pend.pending);
  EXPECT_EQ(pend.limit, 5u);
}

TEST(HealthVerbs, NumbersRefuseWhatIsNotAPlainDecimal) {
  struct Case {
    Words words;
    const char* needle;
  };
  // The two rows with -1 differ on purpose. In --interval=-1 the text is bound to the option and
  // fails as a number, while after a space it is not taken as the value, so the option counts as
  // having none. 18446744073709551616 is 2^64, one past the maximum, and 0x10 shows that a
  // hexadecimal prefix is not understood.
  const Case cases[] = {
      {{"start-monitoring", "--interval", "soon"}, "invalid value 'soon' for '--interval <INTERVAL>'"},
      {{"start-monitoring", "--interval", "2.5"}, "invalid value '2.5' for '--interval <INTERVAL>'"},
      {{"start-monitoring", "--interval=-1"}, "invalid value '-1' for '--interval <INTERVAL>'"},
      {{"start-monitoring", "--interval", "18446744073709551616"}, "'--interval <INTERVAL>'"},
      {{"start-monitoring", "--interval", "-1"}, "a value is required for '--interval <INTERVAL>'"},
      {{"health-dashboard", "--refresh", "0x10"}, "invalid value '0x10' for '--refresh <REFRESH>'"},
      {{"health-dashboard", "--refresh="}, "'--refresh <REFRESH>'"},
      {{"approvals", "fs", "--limit", "all"}, "invalid value 'all' for '--limit <LIMIT>'"},
      {{"approvals", "fs", "--limit=-20"}, "invalid value '-20' for '--limit <LIMIT>'"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);
}

TEST(HealthVerbs, UpdateRootsKeepsEachListInOrder) {
  auto bare = command<cmd::UpdateRoots>({"update-roots", "fs"});
  EXPECT_EQ(bare.name, "fs");
  EXPECT_TRUE(bare.add.empty());
  EXPECT_TRUE(bare.remove.empty());
  EXPECT_FALSE(bare.clear);

  // The --add options stand on either side of --remove and use both spellings, which shows that
  // each option gathers its own list and keeps the typed order.
  auto both = command<cmd::UpdateRoots>(
      {"update-roots", "fs", "--add", "/srv/b", "--remove", "/old", "--add=/srv/a,/srv/c", "--clear"});
  // The parentheses around the braced list are needed: without them the preprocessor would take
  // its comma as a separator between macro arguments.
  EXPECT_EQ(both.add, (Words{"/srv/b", "/srv/a,/srv/c"}));  // no splitting at commas
  EXPECT_EQ(both.remove, Words{"/old"});
  EXPECT_TRUE(both.clear);
}

TEST(HealthVerbs, ServerNameAndOtherPositionalsAreRequired) {
  // Lists the nine verbs that need a server name. Where a flag is given, as in update-roots
  // --clear, it must not stand in for the missing name.
  const Words needs_name[] = {
      {"roots"},        {"update-roots", "--clear"}, {"clear-roots"}, {"approvals"},     {"approval-policy"},
      {"auto-approve"}, {"progress", "--all"},       {"cancel"},      {"clear-progress"}};
  for (const auto& words : needs_name) expect_refused(words, "<NAME>");

  // Here "fs" fills the name, so only the second positional is missing, and the needle requires it
  // to come first in the list.
  expect_refused({"approval-policy", "fs"}, "the following required arguments were not provided:\n  <POLICY>");
  expect_refused({"auto-approve", "fs"}, "the following required arguments were not provided:\n  <OPERATIONS>");
  expect_refused({"cancel", "fs"}, "the following required arguments were not provided:\n  <OPERATION>");
  // When both are absent, one message names them together in declaration order, so the user need
  // not find them one at a time.
  expect_refused({"cancel"}, "  <NAME>\n  <OPERATION>");
  // A verb built by by_name has a single positional, so a second word has nowhere to go.
  expect_refused({"roots", "fs", "other"}, "unexpected argument 'other' found");
}

TEST(HealthVerbs, PolicyApprovalAndProgressFields) {
  auto pol = command<cmd::ApprovalPolicy>({"approval-policy", "fs", "lenient"});
  EXPECT_EQ(pol.name, "fs");
  EXPECT_EQ(pol.policy, "lenient");  // outside the listed choices, still accepted
  EXPECT_FALSE(pol.operations.has_value());
  // The commas survive: the option yields one text, not a list.
  EXPECT_EQ(command<cmd::ApprovalPolicy>({"approval-policy", "fs", "strict", "--operations", "write,delete"}).operations,
            "write,delete");

  auto off = command<cmd::AutoApprove>({"auto-approve", "fs", "read,list"});
  EXPECT_EQ(off.operations, "read,list");
  EXPECT_FALSE(off.enable);
  EXPECT_TRUE(command<cmd::AutoApprove>({"auto-approve", "fs", "read", "--enable"}).enable);

  auto prog = command<cmd::Progress>({"progress", "fs"});
  EXPECT_FALSE(prog.all);
  EXPECT_FALSE(prog.operation.has_value());
  // The parser does not treat --all and --operation as exclusive, so both reach the handler
  // together.
  auto one = command<cmd::Progress>({"progress", "fs", "--all", "--operation", "op-7"});
  EXPECT_TRUE(one.all);
  EXPECT_EQ(one.operation, "op-7");

  // The two positionals fill by position: the first word becomes the server name, the second the
  // operation.
  auto c = command<cmd::Cancel>({"cancel", "fs", "op-7"});
  EXPECT_EQ(c.name, "fs");
  EXPECT_EQ(c.operation, "op-7");

  auto check = command<cmd::HealthCheckDetailed>({"health-check-detailed"});
  EXPECT_FALSE(check.detailed);
  EXPECT_FALSE(check.server.has_value());
  EXPECT_EQ(command<cmd::HealthCheckDetailed>({"health-check-detailed", "--server", "fs"}).server, "fs");

  EXPECT_EQ(command<cmd::Roots>({"roots", "fs"}).name, "fs");
  EXPECT_EQ(command<cmd::ClearRoots>({"clear-roots", "fs"}).name, "fs");
  EXPECT_EQ(command<cmd::ClearProgress>({"clear-progress", "fs"}).name, "fs");
}

TEST(HealthVerbs, CommandsWithoutArgumentsRefuseExtras) {
  // These verbs declare no arguments, so there is no field to compare; parsing into the named type
  // is the whole check.
  command<cmd::StopMonitoring>({"stop-monitoring"});
  command<cmd::HealthStats>({"health-stats"});
  expect_refused({"stop-monitoring", "now"}, "unexpected argument 'now' found");
  expect_refused({"health-stats", "--json"}, "unexpected argument '--json' found");
}

TEST(HealthVerbs, FlagsTakeNoValue) {
  // Flags reject any attached value, even a plausible 1, yes or true, so none of these can be
  // mistaken for a way to switch a flag off.
  const Words cases[] = {{"start-monitoring", "--auto-recovery=1"},
                         {"health-check-detailed", "--detailed=yes"},
                         {"registry", "--detailed=1"},
                         {"update-roots", "fs", "--clear=1"},
                         {"approvals", "fs", "--pending=1"},
                         {"auto-approve", "fs", "op", "--enable=true"},
                         {"progress", "fs", "--all=1"}};
  for (const auto& words : cases) expect_refused(words, "no more were expected");
  // A plain option may be given once; a second one is refused instead of replacing the first. Only
  // options declared as repeated, such as --add, collect several values.
  expect_refused({"registry", "--filter", "all", "--filter", "manual"}, "cannot be used multiple times");
}

TEST(HealthVerbs, HelpShowsTextsAndDefaults) {
  ParseResult r = parse({"start-monitoring", "--help"});
  ASSERT_EQ(r.kind, ParseResult::Kind::Help);
  EXPECT_TRUE(
      r.output.starts_with("Start background health monitoring\n\nUsage: orv-core start-monitoring [OPTIONS]\n"));
  // The declared help text ends at "seconds"; the bracketed part is added from the default when
  // help is rendered, so it must not be written into the text.
  EXPECT_NE(r.output.find("Check interval in seconds [default: 30]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("--auto-recovery"), std::string::npos);

  ParseResult dash = parse({"health-dashboard", "-h"});
  EXPECT_NE(dash.output.find("Refresh interval in seconds (0 = no refresh) [default: 0]"), std::string::npos);

  ParseResult reg = parse({"help", "registry"});
  EXPECT_NE(reg.output.find("Filter by server status (all, connected, installed, manual) [default: all]"),
            std::string::npos);

  ParseResult ap = parse({"approval-policy", "--help"});
  // Required positionals follow [OPTIONS] in declaration order, shown in capitals.
  EXPECT_NE(ap.output.find("Usage: orv-core approval-policy [OPTIONS] <NAME> <POLICY>"), std::string::npos)
      << ap.output;
  EXPECT_NE(ap.output.find("Operation types to apply policy to (comma-separated)"), std::string::npos);

  ParseResult root = parse({"-h"});
  // The line break in the needle makes sure the text ends its row in the listing, with nothing
  // appended.
  EXPECT_NE(root.output.find("Clear completed progress entries\n"), std::string::npos);
  EXPECT_NE(root.output.find("Show comprehensive server registry with metadata\n"), std::string::npos);
}

}  // namespace
}  // namespace orv::cli
