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
#include "support/temp_dir.h"

namespace orv::cli {
namespace {

namespace fs = std::filesystem;

// Takes the words without the program name, as run() does after dropping argv[0], and reads them
// through the same two stages: matches first, then the command value.
Cli parsed(std::vector<std::string> words) {
  // Built on the first call and kept, so the many cases below share one command tree.
  static const Command root = build_cli_command();
  ParseResult r = parse_command_line(root, words);
  EXPECT_EQ(r.kind, ParseResult::Kind::Matched) << r.output;
  return *parse_cli_matches(r.matches);
}

TEST(RunSequence, ExemptionsFollowTheCommand) {
  struct Case {
    std::vector<std::string> words;
    // nets and watchdog decide what run() arms before the core database opens, guarded whether it
    // counts processes during that open, and logs whether it writes an invocation line. A command
    // with guarded off is also left out of the pile count, through is_long_lived.
    bool nets, watchdog, guarded, logs;
  };
  const std::vector<Case> cases = {
      {{"list"}, true, true, true, true},
      {{"daemon", "start"}, false, false, false, false},
      {{"worker", "stop"}, false, false, false, false},
      {{"runtime-status"}, false, false, false, true},
      {{"update"}, false, false, false, true},
      {{"mcp-server"}, false, false, false, true},
      {{"board", "list"}, true, true, false, true},
      {{"lenses", "list"}, true, true, false, true},
      {{"context", "--prompt", "x"}, true, true, true, false},
      {{"sock", "ping"}, true, true, true, false},
      {{"mem", "health"}, false, false, true, true},
      {{"mem", "contradictions", "scan"}, false, false, true, true},
      {{"mem", "contradictions", "list"}, true, true, true, true},
      {{"mem", "search", "x"}, true, true, true, true},
      // Views and monitors that stay open until stopped keep every net but
      // the watchdog; their neighbours, which end by themselves, keep it.
      {{"self-improve-dashboard"}, true, false, true, true},
      {{"self-improve-run"}, true, true, true, true},
      {{"start-monitoring"}, true, false, true, true},
      {{"start-monitoring", "--interval", "5", "--auto-recovery"}, true, false, true, true},
      {{"stop-monitoring"}, true, true, true, true},
      {{"health-dashboard", "--refresh", "5"}, true, false, true, true},
      {{"health-dashboard", "--refresh=1"}, true, false, true, true},
      {{"health-dashboard"}, true, true, true, true},
      {{"health-dashboard", "--refresh", "0"}, true, true, true, true},
      {{"health-check-detailed"}, true, true, true, true},
      {{"health-stats"}, true, true, true, true},
  };
  // Traits follow option values as well as the command path: health-dashboard loses the watchdog
  // with --refresh 5 but keeps it with --refresh 0 or no option.
  for (const auto& c : cases) {
    Cli cli = parsed(c.words);
    const CommandTraits traits = command_traits(cli);
    EXPECT_EQ(traits.arms_safety_nets(), c.nets) << cli.path;
    EXPECT_EQ(traits.arms_watchdog(), c.watchdog) << cli.path;
    EXPECT_EQ(traits.process_guard, c.guarded) << cli.path;
    EXPECT_EQ(traits.logs, c.logs) << cli.path;
  }
}

// The count includes this process: with the default limit 5, four others
// may run beside it.
TEST(RunSequence, ProcessGuardRefusesOnlyAboveTheLimit) {
  struct Case {
    std::uint32_t count, limit;
    bool guarded, refused;
  };
  // The comparison is strict, so 5 of 5 runs and 6 of 5 is refused. The rows at 4294967295 pin the
  // top of the range: written as count >= limit + 1, the sum would wrap to 0 and refuse a command
  // that is exactly at its limit.
  const Case cases[] = {
      {4, 5, true, false},
      {5, 5, true, false},
      {6, 5, true, true},
      {1, 0, true, true},
      {0, 0, true, false},
      {1, 1, true, false},
      {2, 1, true, true},
      {4294967295u, 4294967295u, true, false},
      {4294967295u, 4294967294u, true, true},
      {6, 5, false, false},
      {1, 0, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_guard_refuses(c.count, c.limit, c.guarded), c.refused)
        << "count " << c.count << ", limit " << c.limit << (c.guarded ? "" : ", unguarded");
  }
}

TEST(RunSequence, ProcessLimitSetting) {
  struct Case {
    const char* text;
    std::uint32_t limit;
  };
  // Zero is kept as a real limit and does not fall back to 5. 4294967295 is the largest value
  // accepted; 4294967296 parses as a 64-bit number but exceeds the 32-bit bound, so it gives the
  // default.
  for (const auto& c : std::vector<Case>{{nullptr, 5}, {"0", 0}, {"12", 12}, {"+7", 7}, {"abc", 5}, {" 3", 5},
                                         {"-1", 5}, {"4294967295", 4294967295u}, {"4294967296", 5}}) {
    // A null text stands for the unset variable; the overwrite flag replaces what the previous
    // case left behind.
    if (c.text)
      setenv("ORV_MAX_PROCESSES", c.text, 1);
    else
      unsetenv("ORV_MAX_PROCESSES");
    EXPECT_EQ(process_limit(), c.limit) << (c.text ? c.text : "unset");
  }
  // The environment belongs to the whole test process, so a leftover limit would reach later
  // tests.
  unsetenv("ORV_MAX_PROCESSES");
}

TEST(RunSequence, LegacyFolderRenameKeepsLinksAndExistingFolders) {
  const orv::testing::TempDir tmp;
  const fs::path base = tmp.path();
  fs::create_directories(base / "a" / ".qo");
  // A file inside shows that the rename carries the folder's contents along.
  std::ofstream(base / "a" / ".qo" / "f") << "x";
  migrate_legacy_folder(base / "a");
  EXPECT_TRUE(fs::exists(base / "a" / ".orv" / "f"));
  EXPECT_FALSE(fs::exists(base / "a" / ".qo"));

  fs::create_directories(base / "target");
  fs::create_directories(base / "b");
  // The link points to a real folder, so a check that followed links would take it for a directory
  // and rename it. migrate_legacy_folder uses symlink_status, which reports the link itself, and
  // returns early.
  fs::create_directory_symlink(base / "target", base / "b" / ".qo");
  migrate_legacy_folder(base / "b");
  EXPECT_TRUE(fs::is_symlink(base / "b" / ".qo"));
  EXPECT_FALSE(fs::exists(base / "b" / ".orv"));
}

}  // namespace
}  // namespace orv::cli
