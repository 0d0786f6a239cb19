// Reading loops.toml: sections, comments, values, the audience rule.
#include "loops/registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace orv::loops::registry {
namespace {

TEST(LoopRegistry, ReadsSectionsWithAValidAudience) {
  const Registry r = parse(
      "# the project's loops\n"
      "[loops.staleness]\n"
      "audience = \"user\"   # shown in briefings\n"
      "severity_max = notice\n"
      "  kill_switch = \"ORV_LOOP_STALENESS\"\n"
      "other = 1\n"
      "[loops. capture-gap ]\n"
      "# audience = user\n"
      "audience=operator\n"
      "[loops.no-audience]\n"
      "severity_max = warn\n"
      "[loops.bad]\n"
      "audience = everyone\n"
      "[loops.Upper]\n"
      "audience = User\n"
      "[other]\n"
      "audience = user\n"
      "[loops.unclosed\n"
      "audience = user\n"
      "[loops.twice]\n"
      "audience = user\n"
      "[loops.twice]\n"
      "audience = operator\n"
      "\r\n"
      "[loops.last]\r\n"
      "audience = \"operator\"");
  // no-audience, bad and Upper fail the audience rule, which is case-sensitive. [other] and the
  // unclosed header end the section before them and open none, so their audience lines go nowhere.
  // The second "twice" replaces the first, and "last" shows that a carriage return is trimmed and
  // a final newline is not needed.
  EXPECT_EQ(r, (Registry{
                   {"capture-gap", {.audience = "operator"}},
                   {"last", {.audience = "operator"}},
                   {"staleness",
                    {.audience = "user", .severity_max = "notice", .kill_switch = "ORV_LOOP_STALENESS"}},
                   {"twice", {.audience = "operator"}},
               }));
  EXPECT_TRUE(parse("").empty());
  // A pair ahead of any section header has no section to belong to and is ignored.
  EXPECT_TRUE(parse("audience = user\n").empty());
}

TEST(LoopRegistry, LoadsTheProjectFileOrNothing) {
  testing::TempDir dir;
  EXPECT_TRUE(load(dir.path()).empty());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before load reads it.
  std::ofstream(dir.path() / "loops.toml") << "[loops.a]\naudience = user\n[loops.b]\naudience = operator\n";
  EXPECT_EQ(load(dir.path()).size(), 2u);
  std::filesystem::remove(dir.path() / "loops.toml");
  std::filesystem::create_directory(dir.path() / "loops.toml");  // unreadable as a file
  EXPECT_TRUE(load(dir.path()).empty());
}

}  // namespace
}  // namespace orv::loops::registry
