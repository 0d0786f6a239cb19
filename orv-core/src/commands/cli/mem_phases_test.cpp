// The frame of the `mem` dispatch: which sub-commands the run sequence
// serves before the core database opens, and that any of them reaching the
// dispatch at the core step stops the process instead of running.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_value.h"
#include "cli/dispatch.h"

namespace orv::cli {
namespace {

using cmd::MemCommand;

// The name views the alternative's kName constant, so no copy of the text is needed.
struct SubCommand {
  std::string_view name;
  Phase phase;
};

// Every alternative of the `mem` group as declared, with the phase a bare
// value of it declares.
template <std::size_t... I>
std::vector<SubCommand> declared(std::index_sequence<I...>) {
  // Expands to one element per index, in declaration order. The phase is taken from a
  // default-built value, so a command whose phase depends on its options is seen here only in its
  // bare form.
  return {SubCommand{MemCommand::alternative<I>::kName,
                     traits_of(typename MemCommand::template alternative<I>{}).phase}...};
}

// The index sequence comes from the group's own size, so a newly declared sub-command is covered
// without touching this helper.
std::vector<SubCommand> declared_mem_commands() {
  return declared(std::make_index_sequence<MemCommand::size>{});
}

// A parsed `mem <name>` with a bare value of the I-th alternative.
template <std::size_t I>
Cli mem_cli() {
  // Builds by hand what the parser would give: the nested command and the path "mem <name>", which
  // the death test expects to find in the message.
  cmd::Mem mem;
  mem.command = typename MemCommand::template alternative<I>{};
  Cli cli;
  cli.command = std::move(mem);
  cli.path = "mem " + std::string(MemCommand::alternative<I>::kName);
  return cli;
}

// The comma fold appends one Cli per alternative, from left to right.
template <std::size_t... I>
std::vector<Cli> all_mem_clis(std::index_sequence<I...>) {
  std::vector<Cli> clis;
  (clis.push_back(mem_cli<I>()), ...);
  return clis;
}

// Checks the list in both directions: a sub-command not named here must declare CoreDatabase, and
// a name listed here must exist in the group.
TEST(MemPhases, ExactlyTheMemoryOnlySubCommandsSkipTheCoreDatabase) {
  const std::set<std::string_view> memory_only = {"library",
                                                  "prompt",
                                                  "promote",
                                                  "promote-micro",
                                                  "compact",
                                                  "render",
                                                  "janitor",
                                                  "config",
                                                  "test-extract",
                                                  "search",
                                                  "context",
                                                  "profile",
                                                  "keygen",
                                                  "extract-status",
                                                  "reembed",
                                                  "reextract",
                                                  "hygiene",
                                                  "digest",
                                                  "classify-hidden",
                                                  "use-share",
                                                  "health",
                                                  "retrieval-bench",
                                                  "inject-bench",
                                                  "pin",
                                                  "edit",
                                                  "unpin"};
  // A set swallows duplicates, so a name written twice above would show up as a smaller size.
  ASSERT_EQ(memory_only.size(), 26u);
  const std::vector<SubCommand> all = declared_mem_commands();
  // Adding or removing a sub-command fails here first, which forces a decision about its phase: 26
  // skip the core database and the other 40 need it.
  ASSERT_EQ(all.size(), 66u);
  std::set<std::string_view> seen;
  for (const SubCommand& sub : all) {
    seen.insert(sub.name);
    const Phase expected = memory_only.contains(sub.name) ? Phase::MemoryOnly : Phase::CoreDatabase;
    EXPECT_EQ(sub.phase, expected) << "mem " << sub.name;
  }
  // The loop above visits declared commands only, so a misspelt or removed name in the list would
  // go unnoticed without this pass.
  for (std::string_view name : memory_only) EXPECT_TRUE(seen.contains(name)) << "mem " << name;
}

// Gives each memory-only sub-command to the dispatch as if the core step had been reached, and
// expects the process to end with a message naming it.
TEST(MemPhasesDeathTest, AMemoryOnlySubCommandAtTheCoreStepStops) {
  // In this style the child process runs the test binary afresh up to the death statement, instead
  // of continuing from a bare fork, which matters when threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (Cli& cli : all_mem_clis(std::make_index_sequence<MemCommand::size>{})) {
    // Commands of the core phase are skipped, since dispatching them here would really run them.
    if (command_traits(cli).phase != Phase::MemoryOnly) continue;
    // Matched as a regular expression against the child's standard error; for `pin` it asks for
    // "`mem pin` reached the dispatch".
    const std::string expected = "internal error: `" + cli.path + "` reached the dispatch";
    // The statement runs in the child, so moving from `cli` there leaves the parent's copy whole
    // for the failure message.
    EXPECT_DEATH(
        {
          DispatchContext context;
          context.phase = Phase::CoreDatabase;
          (void)dispatch(std::move(cli), context);
        },
        expected)
        << cli.path;
  }
}

}  // namespace
}  // namespace orv::cli
