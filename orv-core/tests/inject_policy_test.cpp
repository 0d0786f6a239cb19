// The inject policy at start-up of the built orv-core: the one-time
// scope_deny migration of the product folder's file and its report line,
// and the load that never complains.
#include <gtest/gtest.h>

#include <string>

#include "support/orv_binary.h"

namespace orv::testing {
namespace {

// A command that passes the policy steps and then stops on its own line.
const std::vector<std::string> kCommand = {"runtime-status"};
// The run's own last error line. Where stderr equals this text alone, the start-up policy code
// printed nothing at all, which is how these tests prove silence.
constexpr std::string_view kStop = "Error: runtime-status is not available in this build\n";
constexpr std::string_view kLifted =
    "[inject] P4: coding-session memory may now reach outside AIs \u2014 removed \"capture:ide:\" "
    "from .orv/inject-config.json scope_deny (undo: add it back)\n";

TEST(InjectPolicyStartup, MigratesTheProjectFileOnceWithOneLine) {
  TempDir dir;
  // The layout matters, since the checks below compare bytes: the migration has to keep the
  // indentation, the other deny entry and the floor value as written.
  const auto file =
      dir.write(".orv/inject-config.json",
                "{\n  \"scope_deny\": [\"skill\", \"capture:ide:\"],\n  \"floor\": 0.8\n}\n");
  RunResult first = run_orv(kCommand, in_project(dir.path()));
  EXPECT_EQ(first.err, std::string(kLifted) + std::string(kStop));
  const std::string migrated = read_file(file);
  // The migration puts its marker key first and leaves the rest of the text in place behind it.
  // The two checks pin both ends and leave the middle of the marker's value open.
  EXPECT_TRUE(migrated.starts_with("{\n  \"_p4_capture_ide_lifted\": \"2026-09-14 \u2014 F4: "))
      << migrated;
  EXPECT_TRUE(migrated.ends_with(",\n  \"scope_deny\": [\"skill\"],\n  \"floor\": 0.8\n}\n"))
      << migrated;

  // The same folder again: the entry is gone by now, so there is neither a report line nor a
  // rewrite.
  RunResult second = run_orv(kCommand, in_project(dir.path()));
  EXPECT_EQ(second.err, kStop);
  EXPECT_EQ(read_file(file), migrated);
}

TEST(InjectPolicyStartup, NamedFileIsNeverMigrated) {
  TempDir dir;
  const std::string text = "{\"scope_deny\": [\"skill\", \"capture:ide:\"]}";
  const auto own = dir.write(".orv/inject-config.json", text);
  const auto named = dir.write("policy.json", text);
  // Both files hold text that would qualify for migration, so unchanged bytes show that setting
  // the variable turns the step off.
  for (const std::string& value : {named.string(), std::string()}) {
    RunOptions options = in_project(dir.path());
    options.env.emplace_back("ORV_INJECT_CONFIG", value);
    RunResult r = run_orv(kCommand, options);
    EXPECT_EQ(r.err, kStop) << value;
    EXPECT_EQ(read_file(own), text);
    EXPECT_EQ(read_file(named), text);
  }
}

TEST(InjectPolicyStartup, MissingOrBrokenFilesRunQuietly) {
  TempDir dir;
  RunResult none = run_orv(kCommand, in_project(dir.path()));
  EXPECT_EQ(none.err, kStop);

  // The first text lacks its closing brace and does not parse. The second parses but names the
  // entry twice, so lifting it would take out two items.
  for (const char* text : {"{\"floor\": \"high\", \"scope_deny\": [\"capture:ide:\"]",
                           "{\"scope_deny\": [\"capture:ide:\", \"x\", \"capture:ide:\"]}"}) {
    const auto file = dir.write(".orv/inject-config.json", text);
    RunResult r = run_orv(kCommand, in_project(dir.path()));
    EXPECT_EQ(read_file(file), text);
    // The closing brace tells the cases apart: only the text that parses gets a skip line.
    if (std::string_view(text).ends_with("}")) {
      EXPECT_EQ(r.err,
                "[inject] P4 policy migration skipped: migration would change more than the one "
                "scope_deny entry \u2014 left untouched\n" +
                    std::string(kStop));
    } else {
      EXPECT_EQ(r.err, kStop);
    }
  }
}

}  // namespace
}  // namespace orv::testing
