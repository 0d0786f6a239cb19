// Run-sequence decisions that do not need a whole process: which commands
// are exempt from which step, the process limit setting and the legacy
// folder rename.
#include "cli/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/command_value.h"
#include "cli/parser/parse.h"
#include "cli/tree/root.h"

namespace orv::cli {
namespace {

namespace fs = std::filesystem;

// Checks the run sequence's decisions by calling its predicates directly, without starting a whole
// run. This helper turns words into a command value through the real command tree and parser, so
// the exemption table also depends on those words staying valid syntax. The other tests work on
// process-wide state, an environment variable and a temporary folder, and clear it when they
// finish.
Cli parsed(std::vector<std::string> words) {
  // Static, so the command tree is built once and shared by all rows of the table.
  static const Command root = build_cli_command();
  ParseResult r = parse_command_line(root, words);
  EXPECT_EQ(r.kind, ParseResult::Kind::Matched) << r.output;
  return *parse_cli_matches(r.matches);
}

TEST(RunSequence, ExemptionsFollowTheCommand) {
  struct Case {
    std::vector<std::string> words;
    bool nets, guarded, logs;
  };
  // Each row gives the words, then whether safety nets, process guard and invocation log apply.
  // The three vary independently: "board list" escapes only the guard, "sock ping" only the log.
  // The two "mem contradictions" rows show that the match needs both words: "scan" goes without
  // nets, "list" keeps them.
  const std::vector<Case> cases = {
      {{"list"}, true, true, true},
      {{"daemon", "start"}, false, false, false},
      {{"worker", "stop"}, false, false, false},
      {{"runtime-status"}, false, false, true},
      {{"update"}, false, false, true},
      {{"mcp-server"}, false, false, true},
      {{"board", "list"}, true, false, true},
      {{"lenses", "list"}, true, false, true},
      {{"context", "--prompt", "x"}, true, true, false},
      {{"sock", "ping"}, true, true, false},
      {{"mem", "health"}, false, true, true},
      {{"mem", "contradictions", "scan"}, false, true, true},
      {{"mem", "contradictions", "list"}, true, true, true},
      {{"mem", "search", "x"}, true, true, true},
  };
  for (const auto& c : cases) {
    Cli cli = parsed(c.words);
    EXPECT_EQ(arms_safety_nets(cli), c.nets) << cli.path;
    EXPECT_EQ(guarded_by_process_limit(cli), c.guarded) << cli.path;
    EXPECT_EQ(logs_invocation(cli), c.logs) << cli.path;
  }
}

TEST(RunSequence, ProcessLimitSetting) {
  struct Case {
    const char* text;
    std::uint32_t limit;
  };
  // A null text means unset. Zero is a valid limit rather than a request for the default, and a
  // leading plus is accepted, while a leading space is not trimmed and gives 5. 4294967295 is the
  // largest 32-bit value; one more falls back to 5 instead of wrapping to 0.
  for (const auto& c : std::vector<Case>{{nullptr, 5}, {"0", 0}, {"12", 12}, {"+7", 7}, {"abc", 5}, {" 3", 5},
                                         {"-1", 5}, {"4294967295", 4294967295u}, {"4294967296", 5}}) {
    if (c.text)
      setenv("ORV_MAX_PROCESSES", c.text, 1);
    else
      unsetenv("ORV_MAX_PROCESSES");
    EXPECT_EQ(process_limit(), c.limit) << (c.text ? c.text : "unset");
  }
  unsetenv("ORV_MAX_PROCESSES");
}

TEST(RunSequence, LegacyFolderRenameKeepsLinksAndExistingFolders) {
  // The process id keeps parallel runs apart; the removal below clears leftovers from an earlier
  // run with the same id.
  fs::path base = fs::temp_directory_path() / ("orv-run-test-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "a" / ".qo");
  // A file inside the folder shows that the contents moved along with the name.
  std::ofstream(base / "a" / ".qo" / "f") << "x";
  migrate_legacy_folder(base / "a");
  EXPECT_TRUE(fs::exists(base / "a" / ".orv" / "f"));
  EXPECT_FALSE(fs::exists(base / "a" / ".qo"));

  fs::create_directories(base / "target");
  fs::create_directories(base / "b");
  // The link leads to a real folder, so a check that followed links would wrongly rename it.
  fs::create_directory_symlink(base / "target", base / "b" / ".qo");
  migrate_legacy_folder(base / "b");
  EXPECT_TRUE(fs::is_symlink(base / "b" / ".qo"));
  EXPECT_FALSE(fs::exists(base / "b" / ".orv"));
  fs::remove_all(base);
}

}  // namespace
}  // namespace orv::cli
