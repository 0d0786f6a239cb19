// The stack table and the cross-registry problems on a real project folder.
#include "stack_registry/render_table.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "process_registry/process_registry.h"
#include "stack_registry/stack_registry.h"
#include "stack_registry/validate.h"
#include "support/temp_dir.h"

namespace orv::stack_registry {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary directory as the project root. A test writes the registry
// files it wants there, while the stack registry is parsed from a string, so a file that is not
// written counts as missing.
class StackTable : public ::testing::Test {
 protected:
  void write(const char* name, const std::string& text) { std::ofstream(root_ / name) << text; }
  // A parse error is recorded as a test failure with its error chain, and the test goes on with an
  // empty registry instead of dereferencing a failed result.
  static Registry registry(const char* toml) {
    auto r = parse(toml);
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : Registry{};
  }
  // What the caller hands in: the processes the folder's processes.toml declares.
  DeclaredProcesses declared() const { return process_registry::declared_names(process_registry::load(root_)); }
  static std::string process(const char* name) {
    return fmt::format("[[process]]\nname = \"{}\"\nkind = \"daemon\"\nowner = \"core\"\nliveness = \"pid\"\n", name);
  }
  orv::testing::TempDir tmp_;
  // Must stay below tmp_: members are initialised in declaration order, and this one reads
  // tmp_.path().
  fs::path root_ = tmp_.path();
};

TEST_F(StackTable, RowsInNameOrderWithoutProblems) {
  const auto reg = registry(R"(
[stacks.work]
processes = ["daemon", "worker"]
lanes_off = ["chat"]
exec_world = "local"
entrypoints = ["service start"]
[stacks.bare]
exec_world = "lab"
entrypoints = ["x"]
lanes_on = ["mem"]
[stacks.all]
processes = []
exec_world = "local"
entrypoints = ["y"]
)");
  // With neither lane list the lanes column says "all"; one entry in lanes_on gives "only 1", one
  // in lanes_off "all but 1".
  EXPECT_EQ(render_table(root_, reg, declared()),
            "all           \u2014                                all              local\n"
            "bare          \u2014                                only 1           lab\n"
            "work          daemon, worker                   all but 1        local\n");
}

TEST_F(StackTable, ProblemsFollowAfterAnEmptyLine) {
  write("processes.toml", process("daemon") + process("worker"));
  // Lanes are picked out line by line, not by a TOML parser: the unclosed quote still yields
  // `chat`, while two spaces before the equals sign hide `ignored`. Known lanes are thus `mem` and
  // `chat`, which leaves only `nope` to be reported.
  write("lanes.toml", "[[lane]]\n  name=\"mem\"\nname  = \"ignored\"\n[[lane]]\nname = \"chat\n");
  const auto reg = registry(R"(
[stacks.odd]
processes = ["daemon", "ghost"]
optional = ["phantom"]
lanes_on = []
lanes_off = ["mem", "nope", "chat"]
)");
  const std::vector<std::string> expected = {
      "stack `odd` names process `ghost`, which is not in processes.toml",
      "stack `odd` names process `phantom`, which is not in processes.toml",
      "stack `odd` declares both lanes_on and lanes_off \u2014 one closed set or one open set, "
      "never both: they contradict each other about the same lane",
      "stack `odd` names lane `nope`, which is not in lanes.toml",
      "stack `odd` has exec_world `` \u2014 expected local or lab",
      "stack `odd` has no entrypoint \u2014 a composition nothing starts is a description, not a "
      "stack",
  };
  EXPECT_EQ(validate(root_, reg, declared()), expected);
  std::string table = render_table(root_, reg, declared());
  std::string tail = "\n! stacks disagree with the registries they compose:\n";
  for (const auto& p : expected) tail += "  - " + p + "\n";
  // The optional `phantom` is not shown in the processes column, and lanes_on wins over lanes_off
  // once present, even when empty, hence "only 0".
  EXPECT_EQ(table, "odd           daemon, ghost                    only 0           \n" + tail);
}

TEST_F(StackTable, MissingRegistriesSwitchOffNameChecks) {
  // No processes.toml or lanes.toml is written here, so these made-up names have nothing to be
  // checked against.
  const auto reg = registry(R"(
[stacks.s]
processes = ["anything"]
lanes_on = ["whatever"]
exec_world = "local"
entrypoints = ["e"]
)");
  EXPECT_TRUE(validate(root_, reg, declared()).empty());
}

TEST(ProcessesColumn, CutAtThirtyBytesOnACharacterBoundary) {
  // 31 bytes stay whole; from 32 on, the text is cut to at most 30 bytes plus an ellipsis.
  EXPECT_EQ(processes_column({std::string(31, 'a')}), std::string(31, 'a'));
  EXPECT_EQ(processes_column({std::string(32, 'a')}), std::string(30, 'a') + "\u2026");
  // "é" is two bytes and would be split by byte 30.
  EXPECT_EQ(processes_column({std::string(29, 'a') + "\u00e9bc"}), std::string(29, 'a') + "\u2026");
}

TEST(LaneNames, OnlyTheTwoSpellings) {
  // `c` is dropped for having a space on one side of the equals sign only, and `xname` because the
  // key must begin the line after leading blanks.
  EXPECT_EQ(lane_names("name = \"a\"\n\t name=\"b\"\nname =\"c\"\nname = \"d\nxname = \"e\"\n"),
            (std::vector<std::string>{"a", "b", "d"}));
}

}  // namespace
}  // namespace orv::stack_registry
