// Parsing of `agents` lines through the whole tree down to AgentsCommand.
#include <gtest/gtest.h>

#include "cli/commands/agents.h"
#include "support/cli_tree.h"

#include <string>

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// One template argument, so that calls fit inside the test macros.
template <class Sub>
Sub agents_sub(const Words& words) {
  return subcommand<Agents, Sub>(words);
}

TEST(AgentsTree, BareGroupListsItsVerbsInOrder) {
  ParseResult bare = parse({"agents"});
  EXPECT_EQ(bare.kind, Kind::BareHelp);
  EXPECT_EQ(bare.exit_code(), 2);
  std::size_t at = 0;
  for (std::string name : {"detect", "install", "remove", "doctor", "enable", "disable"}) {
    auto found = bare.output.find("\n  " + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name << "\n" << bare.output;
    at = found;
  }
  expect_refused({"agents", "probe"}, "unrecognized subcommand 'probe'");
}

TEST(AgentsTree, VerbsYieldTheirValues) {
  EXPECT_FALSE(agents_sub<agents_cmd::Detect>({"agents", "detect"}).json);
  EXPECT_TRUE(agents_sub<agents_cmd::Detect>({"agents", "detect", "--json"}).json);

  auto in = agents_sub<agents_cmd::Install>({"agents", "install", "codex"});
  EXPECT_EQ(in.target, "codex");
  EXPECT_FALSE(in.path);
  EXPECT_FALSE(in.dry_run);
  auto rm = agents_sub<agents_cmd::Remove>({"agents", "remove", "codex"});
  EXPECT_EQ(rm.target, "codex");
  EXPECT_FALSE(rm.path);
  EXPECT_FALSE(rm.dry_run);

  // "generic" without --path is the handler's to refuse; the path is text.
  EXPECT_FALSE(agents_sub<agents_cmd::Install>({"agents", "install", "generic"}).path);
  auto gen = agents_sub<agents_cmd::Remove>({"agents", "remove", "generic", "--path", "~/NOTES.md", "--dry-run"});
  EXPECT_EQ(gen.path, "~/NOTES.md");
  EXPECT_TRUE(gen.dry_run);

  auto doctor = command<Agents>({"agents", "doctor"});
  EXPECT_TRUE(holds_alternative<agents_cmd::Doctor>(doctor.command));

  EXPECT_EQ(agents_sub<agents_cmd::Disable>({"agents", "disable", "cursor"}).source, "cursor");
}

TEST(AgentsTree, EnableDefaultsToHourlyAndKeepsACronAsTyped) {
  auto hourly = agents_sub<agents_cmd::Enable>({"agents", "enable", "auto"});
  EXPECT_EQ(hourly.source, "auto");
  EXPECT_EQ(hourly.cron, "0 * * * *");
  EXPECT_EQ(agents_sub<agents_cmd::Enable>({"agents", "enable", "codex", "--cron", "not a cron"}).cron,
            "not a cron");
  EXPECT_EQ(agents_sub<agents_cmd::Enable>({"agents", "enable", "codex", "--cron="}).cron, "");
  EXPECT_NE(help_of({"agents", "enable", "--help"}).find("[default: 0 * * * *]"), std::string::npos);
}

TEST(AgentsTree, RefusedLines) {
  struct Case {
    Words words;
    const char* needle;
  };
  const Case cases[] = {
      {{"agents", "install"}, "not provided:\n  <TARGET>"},
      {{"agents", "remove", "--dry-run"}, "not provided:\n  <TARGET>"},
      {{"agents", "enable"}, "not provided:\n  <SOURCE>"},
      {{"agents", "disable"}, "not provided:\n  <SOURCE>"},
      {{"agents", "doctor", "now"}, "unexpected argument 'now' found"},
      {{"agents", "doctor", "--json"}, "unexpected argument '--json' found"},
      {{"agents", "install", "codex", "cursor"}, "unexpected argument 'cursor' found"},
      {{"agents", "detect", "--json=true"}, "unexpected value 'true' for '--json' found"},
      {{"agents", "install", "codex", "--dry-run=1"}, "unexpected value '1' for '--dry-run' found"},
      {{"agents", "install", "codex", "--path"}, "a value is required for '--path <PATH>'"},
      {{"agents", "enable", "codex", "--cron"}, "a value is required for '--cron <CRON>'"},
      {{"agents", "install", "codex", "--dry-run", "--dry-run"}, "cannot be used multiple times"},
      {{"agents", "detect", "--all"}, "unexpected argument '--all' found"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);
}

TEST(AgentsTree, RemoveListsItsArgumentsWithoutDescriptions) {
  std::string help = help_of({"agents", "remove", "--help"});
  EXPECT_NE(help.find("<TARGET>"), std::string::npos) << help;
  EXPECT_NE(help.find("--path <PATH>"), std::string::npos) << help;
  EXPECT_NE(help.find("--dry-run"), std::string::npos) << help;
  EXPECT_EQ(help.find("Show the diff without writing"), std::string::npos) << help;
  EXPECT_NE(help_of({"agents", "install", "--help"}).find("Show the diff without writing"), std::string::npos);
}

}  // namespace
}  // namespace orv::cli
