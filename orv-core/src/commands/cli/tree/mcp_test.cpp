// Parsing of `mcp` lines through the whole tree down to McpCommand.
#include <gtest/gtest.h>

#include "cli/commands/mcp.h"
#include "support/cli_tree.h"

#include <cstdint>
#include <limits>
#include <string>

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// One template argument, so that calls fit inside the test macros.
template <class Sub>
Sub mcp_sub(const Words& words) {
  // The group is fixed to Mcp. Written out at the call, the comma in <Mcp, X> would split a macro
  // argument, because the preprocessor does not treat angle brackets as grouping.
  return subcommand<Mcp, Sub>(words);
}

// Asserts that each name is found in `help` as a listed entry, in order.
void expect_listed_in_order(const std::string& help, const Words& names) {
  std::size_t at = 0;
  for (const auto& name : names) {
    // The newline and two spaces tie the name to the start of a row and the space after it to its
    // end, so install is not found inside uninstall or in running text. Searching from the
    // previous hit enforces the order.
    auto found = help.find("\n  " + name + " ", at);
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_NE(found, std::string::npos) << name << " not listed after offset " << at << "\n" << help;
    at = found;
  }
}

TEST(McpTree, BareGroupListsItsVerbsInOrder) {
  ParseResult bare = parse({"mcp"});
  EXPECT_EQ(bare.kind, Kind::BareHelp);
  EXPECT_EQ(bare.exit_code(), 2);
  expect_listed_in_order(bare.output, {"install", "list", "clients", "revoke", "uninstall", "audit"});
  expect_refused({"mcp", "attach"}, "unrecognized subcommand 'attach'");
  expect_refused({"mcp", "Install"}, "unrecognized subcommand 'Install'");
}

// The help announces defaults such as port 8787, but parsing must not fill them in: an omitted
// option stays absent and an omitted flag false.
TEST(McpTree, InstallAloneLeavesEverythingAbsent) {
  auto in = mcp_sub<mcp_cmd::Install>({"mcp", "install"});
  EXPECT_FALSE(in.client);
  EXPECT_FALSE(in.profile);
  EXPECT_FALSE(in.http);
  EXPECT_FALSE(in.port);
  EXPECT_FALSE(in.print);
  EXPECT_FALSE(in.vault);
  EXPECT_FALSE(in.client_id);
  EXPECT_FALSE(in.label);
  EXPECT_FALSE(in.rate_limit);
}

// A typed value is kept even when it equals a default, so port 8787 and rate limit 0 have to come
// back as present values. Comparing an optional with a plain value fails when the optional is
// empty.
TEST(McpTree, InstallKeepsValuesThatEqualTheAnnouncedDefaults) {
  auto in = mcp_sub<mcp_cmd::Install>({"mcp", "install", "cursor", "--http", "--port", "8787", "--profile",
                                               "memory", "--vault", "portable", "--rate-limit", "0"});
  EXPECT_EQ(in.client, "cursor");
  EXPECT_TRUE(in.http);
  EXPECT_EQ(in.port, std::uint16_t{8787});
  EXPECT_EQ(in.profile, "memory");
  EXPECT_EQ(in.vault, "portable");
  EXPECT_EQ(in.rate_limit, std::int64_t{0});
  EXPECT_FALSE(in.print);

  // The "(with --print)" and "for --http" remarks are advice only; names and
  // profiles are not checked against any list.
  auto loose = mcp_sub<mcp_cmd::Install>(
      {"mcp", "install", "Zed Editor", "--client-id", "zed", "--label", "My Zed", "--port=0", "--profile",
       "custom:a,b"});
  EXPECT_EQ(loose.client, "Zed Editor");
  EXPECT_EQ(loose.client_id, "zed");
  EXPECT_EQ(loose.label, "My Zed");
  EXPECT_EQ(loose.port, std::uint16_t{0});
  EXPECT_EQ(loose.profile, "custom:a,b");  // one text, not split at the comma
  EXPECT_FALSE(loose.http);
  EXPECT_FALSE(loose.print);
}

// Checks the limits of both integer types from inside and, in the table, from one step outside:
// 65535 passes as a port and 65536 does not, and the signed 64-bit options accept
// 9223372036854775807 and refuse 9223372036854775808.
TEST(McpTree, IntegerRanges) {
  EXPECT_EQ(mcp_sub<mcp_cmd::Install>({"mcp", "install", "--port", "65535"}).port, std::uint16_t{65535});
  // The equals sign is what lets a negative number through; the last row of the table shows the
  // refusal when a space is used.
  EXPECT_EQ(mcp_sub<mcp_cmd::Install>({"mcp", "install", "--rate-limit=-3"}).rate_limit, std::int64_t{-3});
  EXPECT_EQ(mcp_sub<mcp_cmd::Install>({"mcp", "install", "--rate-limit", "9223372036854775807"}).rate_limit,
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(mcp_sub<mcp_cmd::Audit>({"mcp", "audit", "--limit=-9223372036854775808"}).limit,
            std::numeric_limits<std::int64_t>::min());

  struct Case {
    Words words;
    const char* needle;
  };
  // Fractions, words and overflowing numbers are refused during parsing, so none of them is
  // rounded, cut off or clamped. The overflow rows for 64 bits look just for the option's name.
  const Case cases[] = {
      {{"mcp", "install", "--port", "65536"}, "invalid value '65536' for '--port <PORT>'"},
      {{"mcp", "install", "--port=-1"}, "invalid value '-1' for '--port <PORT>'"},
      {{"mcp", "install", "--port", "http"}, "invalid value 'http' for '--port <PORT>'"},
      {{"mcp", "install", "--rate-limit", "9223372036854775808"}, "'--rate-limit <RATE_LIMIT>'"},
      {{"mcp", "install", "--rate-limit", "fast"}, "invalid value 'fast' for '--rate-limit <RATE_LIMIT>'"},
      {{"mcp", "audit", "--limit=-9223372036854775809"}, "'--limit <LIMIT>'"},
      {{"mcp", "audit", "--limit", "1.5"}, "invalid value '1.5' for '--limit <LIMIT>'"},
      // A negative number as its own word is taken for an option.
      {{"mcp", "audit", "--limit", "-5"}, "a value is required for '--limit <LIMIT>'"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);
}

// Each line is asked for as the type of its verb, so list and clients are kept apart though both
// carry a json flag.
TEST(McpTree, ListingVerbsYieldTheirOwnVariant) {
  EXPECT_FALSE(mcp_sub<mcp_cmd::List>({"mcp", "list"}).json);
  EXPECT_TRUE(mcp_sub<mcp_cmd::List>({"mcp", "list", "--json"}).json);
  EXPECT_FALSE(mcp_sub<mcp_cmd::Clients>({"mcp", "clients"}).json);
  EXPECT_TRUE(mcp_sub<mcp_cmd::Clients>({"mcp", "clients", "--json"}).json);

  auto rv = mcp_sub<mcp_cmd::Revoke>({"mcp", "revoke", "cursor", "--json"});
  EXPECT_EQ(rv.client, "cursor");
  EXPECT_TRUE(rv.json);
  // `uninstall` is compared whole: it never reads as `install`.
  EXPECT_EQ(mcp_sub<mcp_cmd::Uninstall>({"mcp", "uninstall", "cursor"}).client, "cursor");
}

// With nothing typed, the limit is absent, not 40, and the flags are false. The second line sets
// all five options at once to show that they do not exclude each other.
TEST(McpTree, AuditTakesItsClientOnlyAsAnOption) {
  auto bare = mcp_sub<mcp_cmd::Audit>({"mcp", "audit"});
  EXPECT_FALSE(bare.client);
  EXPECT_FALSE(bare.limit);
  EXPECT_FALSE(bare.denied);
  EXPECT_FALSE(bare.summary);
  EXPECT_FALSE(bare.json);

  auto all = mcp_sub<mcp_cmd::Audit>(
      {"mcp", "audit", "--client", "cursor", "--denied", "--limit", "10", "--summary", "--json"});
  EXPECT_EQ(all.client, "cursor");
  EXPECT_TRUE(all.denied);
  EXPECT_EQ(all.limit, std::int64_t{10});
  EXPECT_TRUE(all.summary);
  EXPECT_TRUE(all.json);
}

TEST(McpTree, RefusedLines) {
  struct Case {
    Words words;
    const char* needle;
  };
  // The needle for a missing client includes the line break, so <CLIENT> must be the first
  // argument listed. `--http=yes` fails because a flag takes no value, and `--json` is known to
  // some verbs but not to uninstall or to the group itself.
  const Case cases[] = {
      {{"mcp", "revoke"}, "not provided:\n  <CLIENT>"},
      {{"mcp", "revoke", "--json"}, "not provided:\n  <CLIENT>"},
      {{"mcp", "uninstall"}, "not provided:\n  <CLIENT>"},
      {{"mcp", "uninstall", "cursor", "--json"}, "unexpected argument '--json' found"},
      {{"mcp", "audit", "cursor"}, "unexpected argument 'cursor' found"},
      {{"mcp", "list", "cursor"}, "unexpected argument 'cursor' found"},
      {{"mcp", "clients", "cursor"}, "unexpected argument 'cursor' found"},
      {{"mcp", "install", "cursor", "vscode"}, "unexpected argument 'vscode' found"},
      {{"mcp", "install", "--token", "abc"}, "unexpected argument '--token' found"},
      {{"mcp", "install", "--profile"}, "a value is required for '--profile <PROFILE>'"},
      {{"mcp", "install", "--http=yes"}, "unexpected value 'yes' for '--http' found"},
      {{"mcp", "install", "--vault", "a", "--vault", "b"}, "cannot be used multiple times"},
      {{"mcp", "list", "--json", "--json"}, "cannot be used multiple times"},
      {{"mcp", "--json", "list"}, "unexpected argument '--json' found"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);
}

TEST(McpTree, AuditAloneHasALongAbout) {
  const std::string about = "What attached clients actually did — the egress audit log";
  // The short form must stop after the first paragraph: the description ends without its full
  // stop, and a phrase from the later text must be absent.
  std::string short_help = help_of({"mcp", "audit", "-h"});
  EXPECT_TRUE(short_help.starts_with(about + "\n")) << short_help;
  EXPECT_EQ(short_help.find("informed decision"), std::string::npos);

  std::string long_help = help_of({"mcp", "audit", "--help"});
  EXPECT_TRUE(long_help.starts_with(
      about + ".\n\n`mcp clients` answers \"what is attached\". This answers \"and what did it read\", which is the "
              "half that makes revoking an informed decision."))
      << long_help;
  EXPECT_NE(long_help.find("more revealing than the memory it searched."), std::string::npos);
  EXPECT_NE(long_help.find("Machine-readable output (the Console reads this"), std::string::npos);

  // The group's list shows the short about.
  std::string group = help_of({"mcp", "--help"});
  // The newline right after the description shows that the list drops the full stop and the rest
  // of the text.
  EXPECT_NE(group.find(about + "\n"), std::string::npos) << group;
  EXPECT_EQ(group.find("informed decision"), std::string::npos);

  // Verbs without a long about show the same text either way.
  EXPECT_EQ(help_of({"mcp", "install", "-h"}), help_of({"mcp", "install", "--help"}));
  // Square brackets mark the client as optional here, unlike the <CLIENT> of revoke and uninstall.
  EXPECT_NE(help_of({"mcp", "install", "-h"}).find("[CLIENT]"), std::string::npos);
}

}  // namespace
}  // namespace orv::cli
