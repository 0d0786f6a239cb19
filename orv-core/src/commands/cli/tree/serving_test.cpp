// Parsing of parallel … lenses through the whole tree, down to their typed
// command values: the short option of brain, the port range of mcp-server
// and the groups whose words are kept for their own builders.
#include <gtest/gtest.h>

#include "cli/commands/serving.h"
#include "support/cli_tree.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Pins the names and order that add_serving_verbs produces, starting one verb early at
// clear-progress so that the seam with the preceding run is checked as well.
TEST(ServingVerbs, CloseTheTree) {
  const Words run{"clear-progress", "parallel", "parallel-custom", "brain",        "clear-cache", "enable",
                  "disable",        "mcp",      "mcp-server",      "conversation", "log",         "sync-docker",
                  "sync-mappings",  "board",    "lenses"};
  // 99 is far more than the 15 names expected, so a verb added after lenses would make the lists
  // differ.
  EXPECT_EQ(run_from("clear-progress", 99), run);  // lenses ends the list
}

TEST(ServingVerbs, BrainCleanHasTheOnlyShortLetter) {
  auto bare = command<cmd::Brain>({"brain", "how busy is the cpu"});
  EXPECT_EQ(bare.query, "how busy is the cpu");
  EXPECT_FALSE(bare.verbose);
  EXPECT_FALSE(bare.test_params);
  EXPECT_FALSE(bare.clean);

  // The flag takes no value, so it may stand before or after the query; in the second line "q" is
  // still the query and not a value of -c.
  EXPECT_TRUE(command<cmd::Brain>({"brain", "q", "-c"}).clean);
  EXPECT_TRUE(command<cmd::Brain>({"brain", "-c", "q"}).clean);
  auto all = command<cmd::Brain>({"brain", "q", "--clean", "--verbose", "--test-params"});
  EXPECT_TRUE(all.clean);
  EXPECT_TRUE(all.verbose);
  EXPECT_TRUE(all.test_params);

  // Both spellings set the same flag, so mixing them is a repeat.
  expect_refused({"brain", "q", "-c", "--clean"}, "cannot be used multiple times");
  // The x is stuck to a flag that takes no value, so it is refused as a surplus value instead of
  // being read as another letter.
  expect_refused({"brain", "q", "-cx"}, "no more were expected");
  // -c does not fill the positional, so the missing query is reported by its placeholder.
  expect_refused({"brain", "-c"}, "<QUERY>");
  // The letter belongs to brain alone.
  expect_refused({"sync-mappings", "fs", "-c"}, "unexpected argument '-c' found");

  ParseResult help = parse({"brain", "-h"});
  // Asking for help is a result kind of its own, not a refusal. The ASSERT stops the test before
  // the output of some other kind is searched.
  ASSERT_EQ(help.kind, ParseResult::Kind::Help);
  EXPECT_NE(help.output.find("-c, --clean"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("Clean mode: output only raw JSON from tools (no formatting)"), std::string::npos);
}

// Checks the two extremes, no option and all seven, so that an option wired to the wrong field
// shows up as a wrong value in the full line.
TEST(ServingVerbs, McpServerOptionsAreAbsentUntilGiven) {
  auto bare = command<cmd::McpServer>({"mcp-server"});
  EXPECT_FALSE(bare.tool.has_value());
  EXPECT_FALSE(bare.http);
  // The help text names 8787 as the default, yet the parsed value is absent: the tree records only
  // what was typed.
  EXPECT_FALSE(bare.port.has_value());
  EXPECT_FALSE(bare.profile.has_value());
  EXPECT_FALSE(bare.vault.has_value());
  EXPECT_FALSE(bare.allow_remember);
  EXPECT_FALSE(bare.client_id.has_value());

  // Here 8787 is typed, so the port holds a value although it equals the documented default. The
  // dashed spellings --allow-remember and --client-id stand for argument names declared with
  // underscores.
  auto full = command<cmd::McpServer>({"mcp-server", "--tool", "search", "--http", "--port", "8787", "--profile",
                                     "custom:a,b", "--vault", "work", "--allow-remember", "--client-id", "cursor"});
  EXPECT_EQ(full.tool, "search");
  EXPECT_TRUE(full.http);
  EXPECT_EQ(full.port, std::uint16_t{8787});
  // The comma inside the profile does not split it; the tree hands over one text.
  EXPECT_EQ(full.profile, "custom:a,b");
  EXPECT_EQ(full.vault, "work");
  EXPECT_TRUE(full.allow_remember);
  EXPECT_EQ(full.client_id, "cursor");
}

TEST(ServingVerbs, McpServerPortIsSixteenBits) {
  // Zero is the lowest value of the type and is accepted, as no narrower range is declared.
  EXPECT_EQ(command<cmd::McpServer>({"mcp-server", "--port", "0"}).port, std::uint16_t{0});
  EXPECT_EQ(command<cmd::McpServer>({"mcp-server", "--port=65535"}).port, std::uint16_t{65535});
  // A leading plus sign is allowed in numbers and dropped: "+80" gives 80.
  EXPECT_EQ(command<cmd::McpServer>({"mcp-server", "--port", "+80"}).port, std::uint16_t{80});
  // 65536 is the first number past the 16-bit limit; the others cover a larger number, a word, a
  // fraction and a negative.
  for (const char* bad : {"65536", "70000", "http", "80.5", "-1"}) {
    // The equals form keeps "-1" attached to --port, so it is judged as the port's value and the
    // error can quote it like the rest.
    std::string word = std::string("--port=") + bad;
    expect_refused({"mcp-server", word}, std::string("invalid value '") + bad + "' for '--port <PORT>'");
  }
}

TEST(ServingVerbs, VaultShowsItsLongHelpOnlyUnderLongHelp) {
  ParseResult short_form = parse({"mcp-server", "-h"});
  ASSERT_EQ(short_form.kind, ParseResult::Kind::Help);
  // The newline directly after the closing bracket proves two things: the period of the source
  // text is dropped in the short form, and no further text follows on that line.
  EXPECT_NE(short_form.output.find("Which memory vault `qc_memory_*` may disclose (default: portable)\n"),
            std::string::npos)
      << short_form.output;
  EXPECT_EQ(short_form.output.find("Fixed HERE"), std::string::npos);
  // Because one option has a longer text, the line describing the help flag points to --help here
  // and back to -h in the long form below.
  EXPECT_NE(short_form.output.find("Print help (see more with '--help')"), std::string::npos);

  ParseResult long_form = parse({"mcp-server", "--help"});
  ASSERT_EQ(long_form.kind, ParseResult::Kind::Help);
  const std::string& out = long_form.output;
  // The long form keeps the period that the short form drops.
  auto first = out.find("Which memory vault `qc_memory_*` may disclose (default: portable).\n");
  auto second = out.find("Fixed HERE, at launch, and never readable from a request");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  // The position check makes sure the paragraphs keep their order, which finding each of them
  // alone would not show.
  EXPECT_LT(first, second);
  EXPECT_NE(out.find("because there is nowhere to ask."), std::string::npos);
  EXPECT_NE(out.find("Print help (see a summary with '-h')"), std::string::npos);
  // The output opens with the about text given in add_serving_verbs, followed by a line break and
  // no period.
  EXPECT_TRUE(out.starts_with("Run as MCP server — stdio by default, or loopback HTTP with --http\n"));
}

// Covers the four verbs whose builders are only named in add_serving_verbs: each must demand a
// sub-command and still show the about text given there.
TEST(ServingVerbs, OutsideGroupsShowHelpWhenBareAndKeepTheirWords) {
  struct Case {
    const char* name;
    const char* about;
  };
  // These texts repeat the ones in add_serving_verbs word for word, so a change to either side has
  // to be made in both.
  const Case groups[] = {
      {"mcp", "Attach a local MCP client to orv (install | list | uninstall | print)"},
      {"conversation", "Manage conversation recordings and analytics"},
      {"board",
       "Manage the orv Board (multi-agent task board). Phase 1 ships `board migrate`; full verb table "
       "(create/list/show/complete/...) lands Day 10"},
      {"lenses",
       "Manage installed Lenses (visual rich-rendering modules). Phase 1 ships `lenses list` + `lenses "
       "inspect`; install/uninstall lands in Phase 2"},
  };
  for (const auto& g : groups) {
    ParseResult bare = parse({g.name});
    // A group typed alone gives BareHelp with exit code 2, which sets it apart from help that was
    // asked for, even though both outputs begin with the about text.
    EXPECT_EQ(bare.kind, ParseResult::Kind::BareHelp) << g.name;
    EXPECT_EQ(bare.exit_code(), 2);
    EXPECT_TRUE(bare.output.starts_with(g.about)) << bare.output;
    EXPECT_NE(bare.output.find(std::string("Usage: orv-core ") + g.name + " <COMMAND>"), std::string::npos);

    ParseResult help = parse({g.name, "--help"});
    EXPECT_EQ(help.kind, ParseResult::Kind::Help) << g.name;
    EXPECT_TRUE(help.output.starts_with(g.about));

    // The top-level help must carry the full about text too, not a shortened one.
    ParseResult root = parse({"--help"});
    EXPECT_NE(root.output.find(g.about), std::string::npos) << g.name;
  }

  // The group itself has no options: one before the word is refused.
  expect_refused({"board", "--json", "list"}, "unexpected argument '--json' found");
}

// The JSON options have no default and no declared type, so they are either absent or exactly the
// text that was typed.
TEST(ServingVerbs, ParallelRunsLeaveOptionalJsonAbsent) {
  auto par = command<cmd::Parallel>({"parallel", "system_performance"});
  EXPECT_EQ(par.intent, "system_performance");
  EXPECT_FALSE(par.context.has_value());
  // The raw string spares escaping the inner quotes; the expected value is the same text, spaces
  // included, so the tree neither parses nor reformats the JSON.
  EXPECT_EQ(command<cmd::Parallel>({"parallel", "x", "--context", R"({"depth": 2})"}).context, R"({"depth": 2})");

  auto custom = command<cmd::ParallelCustom>({"parallel-custom", "mcp-monitor:get_cpu_info,filesystem:read_file"});
  EXPECT_EQ(custom.tools, "mcp-monitor:get_cpu_info,filesystem:read_file");  // one text, not split
  EXPECT_FALSE(custom.args.has_value());
  EXPECT_EQ(command<cmd::ParallelCustom>({"parallel-custom", "a:b", "--args={}"}).args, "{}");

  expect_refused({"parallel"}, "<INTENT>");
  // "{}" is taken as the value of --args and cannot count as the tool list, so the required
  // positional is still missing.
  expect_refused({"parallel-custom", "--args", "{}"}, "<TOOLS>");

}

// Each element of the list is one argument as a shell would deliver it after quoting, so spaces
// and the bar are part of a single message.
TEST(ServingVerbs, LogTakesExactlyOneWord) {
  EXPECT_EQ(command<cmd::Log>({"log", "build: fixed the parser | area: cli"}).message,
            "build: fixed the parser | area: cli");
  expect_refused({"log"}, "<MESSAGE>");
  // This is what an unquoted message looks like: "build:" fills the only positional and "fixed"
  // has no place to go.
  expect_refused({"log", "build:", "fixed"}, "unexpected argument 'fixed' found");

  ParseResult help = parse({"log", "-h"});
  EXPECT_NE(help.output.find("Log message in format \"category: description | key: value\""), std::string::npos);
}

TEST(ServingVerbs, ServerSwitchesAndSyncs) {
  // Both verbs come from by_name and differ only in their texts, so the test checks that each
  // still arrives as its own command type.
  EXPECT_EQ(command<cmd::Enable>({"enable", "fs"}).name, "fs");
  EXPECT_EQ(command<cmd::Disable>({"disable", "fs"}).name, "fs");
  expect_refused({"enable"}, "<NAME>");
  expect_refused({"disable"}, "<NAME>");

  auto sync = command<cmd::SyncMappings>({"sync-mappings", "fs"});
  EXPECT_EQ(sync.server, "fs");
  EXPECT_FALSE(sync.verbose);
  EXPECT_TRUE(command<cmd::SyncMappings>({"sync-mappings", "fs", "--verbose"}).verbose);
  expect_refused({"sync-mappings"}, "<SERVER>");

  // These two commands have no arguments to compare; turning the words into the typed command is
  // the whole check.
  command<cmd::ClearCache>({"clear-cache"});
  command<cmd::SyncDocker>({"sync-docker"});
  expect_refused({"clear-cache", "all"}, "unexpected argument 'all' found");
  expect_refused({"sync-docker", "--force"}, "unexpected argument '--force' found");

  // `help <verb>` is another route to a verb's help text, and it opens with the same about text.
  ParseResult help = parse({"help", "sync-docker"});
  EXPECT_TRUE(help.output.starts_with("Sync Docker Desktop MCP servers with LD4 database (KISS method)\n"));
}

}  // namespace
}  // namespace orv::cli
