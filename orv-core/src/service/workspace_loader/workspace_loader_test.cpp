// The workspace context block under its budgets, the frozen banner and its
// reasons, and the workspace folder's home expansion.
#include "workspace_loader/workspace_loader.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::workspace_loader {
namespace {

namespace fs = std::filesystem;
using orv::testing::EnvGuard;
using orv::testing::TempDir;

const std::string kPointer =
    "### AGENTS.md\n[not inlined - the operating manual, at the root of your orv install. Read it "
    "when you need it - AGENTS.md §Troubleshooting before diagnosing an MCP server, §Lane canon "
    "before adding a port, process or injection site.]\n\n";

class RenderContext : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("ORV_FREEZE_CONTEXT", nullptr); }
  std::string render(std::size_t per_file = 20000, std::size_t total = 24000) {
    auto block = render_context({dir_.path(), per_file, total});
    EXPECT_TRUE(block) << block.error().chain();
    return block ? *block : std::string();
  }
  // The text of one file's section: after its heading, up to the blank line.
  static std::string section(const std::string& block, const std::string& name) {
    const std::string head = "### " + name + "\n";
    const auto at = block.find(head);
    if (at == std::string::npos) return "<no section>";
    const auto start = at + head.size();
    return block.substr(start, block.find("\n\n", start) - start);
  }
  static std::string budget_line(const std::string& block) { return section(block, "context budget"); }
  TempDir dir_;
  EnvGuard env_;
};

TEST_F(RenderContext, BothFilesMissing) {
  EXPECT_EQ(render(),
            "### MEMORY.md\n[MEMORY.md: missing]\n\n### TOOLS.md\n[TOOLS.md: missing]\n\n" + kPointer +
                "### context budget\n[0 of 24000 chars used; nothing evicted]\n\n");
}

TEST_F(RenderContext, AnEmptyFileIsAHeadingAndThreeLineFeeds) {
  dir_.write("MEMORY.md", "");
  dir_.write("TOOLS.md", "tools");
  const std::string block = render();
  EXPECT_TRUE(block.starts_with("### MEMORY.md\n\n\n### TOOLS.md\ntools\n\n")) << block;
  EXPECT_EQ(budget_line(block), "[5 of 24000 chars used; nothing evicted]");
}

// The per-file and total budgets, at their boundaries, in bytes.
TEST_F(RenderContext, BudgetCases) {
  struct Case {
    std::size_t memory, tools;  // file sizes (ASCII); 0 = missing
    std::size_t memory_kept, tools_kept;  // bytes of each section's text
    std::string budget;
  };
  const Case cases[] = {
      {20000, 0, 20000, 0, "[20000 of 24000 chars used; nothing evicted]"},
      {20001, 0, 20015, 0, "[20015 of 24000 chars used; nothing evicted]"},
      {25000, 5000, 20015, 3985 + 15, "[24000 of 24000 chars used; EVICTED: TOOLS.md (-1015 chars)]"},
      {20000, 4000, 20000, 4000, "[24000 of 24000 chars used; nothing evicted]"},
      {20000, 4001, 20000, 4000 + 15, "[24000 of 24000 chars used; EVICTED: TOOLS.md (-1 chars)]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.memory) + "/" + std::to_string(c.tools));
    TempDir dir;
    dir.write("MEMORY.md", std::string(c.memory, 'm'));
    if (c.tools) dir.write("TOOLS.md", std::string(c.tools, 't'));
    auto block = render_context({dir.path(), 20000, 24000});
    ASSERT_TRUE(block) << block.error().chain();
    const std::string memory = section(*block, "MEMORY.md");
    EXPECT_EQ(memory.size(), c.memory_kept);
    if (c.memory > 20000) {
      EXPECT_TRUE(memory.ends_with("m... [truncated]"));
    }
    if (c.tools) {
      EXPECT_EQ(section(*block, "TOOLS.md").size(), c.tools_kept);
    } else {
      EXPECT_EQ(section(*block, "TOOLS.md"), "[TOOLS.md: missing]");
    }
    EXPECT_EQ(budget_line(*block), c.budget);
  }
}

TEST_F(RenderContext, AFullBudgetStopsBeforeTheNextFile) {
  dir_.write("MEMORY.md", std::string(30, 'm'));
  dir_.write("TOOLS.md", "never read");
  const std::string block = render(100, 30);
  EXPECT_EQ(block.find("### TOOLS.md"), std::string::npos);
  EXPECT_EQ(budget_line(block), "[30 of 30 chars used; nothing evicted]");

  // A total of 0 evicts the first file whole and stops there.
  const std::string none = render(100, 0);
  EXPECT_EQ(section(none, "MEMORY.md"), "... [truncated]");
  EXPECT_EQ(none.find("### TOOLS.md"), std::string::npos);
  EXPECT_EQ(budget_line(none), "[0 of 0 chars used; EVICTED: MEMORY.md (-30 chars)]");
}

TEST_F(RenderContext, CutsNeverSplitACharacter) {
  // "é" is two bytes: a limit of 5 falls inside the third one.
  dir_.write("MEMORY.md", "ééééé");
  EXPECT_EQ(section(render(5), "MEMORY.md"), "éé... [truncated]");
  // The total cut moves back the same way: 4 bytes remain for TOOLS.md, the
  // cut falls inside its second "€" (three bytes each) and keeps one.
  dir_.write("MEMORY.md", std::string(16, 'm'));
  dir_.write("TOOLS.md", "€€");
  const std::string block = render(100, 20);
  EXPECT_EQ(section(block, "TOOLS.md"), "€... [truncated]");
  EXPECT_EQ(budget_line(block), "[20 of 20 chars used; EVICTED: TOOLS.md (-3 chars)]");
}

TEST_F(RenderContext, AFileThatCannotBeReadAsTextFailsTheRender) {
  dir_.write("TOOLS.md", std::string("bad \xff byte"));
  EXPECT_FALSE(render_context({dir_.path(), 20000, 24000}));
  fs::remove(dir_.path() / "TOOLS.md");
  fs::create_directories(dir_.path() / "MEMORY.md");
  auto folder = render_context({dir_.path(), 20000, 24000});
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().chain().find("MEMORY.md"), std::string::npos) << folder.error().chain();
}

TEST_F(RenderContext, TheFrozenBannerComesBeforeThePointer) {
  env_.set("ORV_FREEZE_CONTEXT", "1");
  const std::string block = render();
  const std::string banner =
      "### context FROZEN\n[⚠ context FROZEN (ORV_FREEZE_CONTEXT=1) — renderers halted; this "
      "content is NOT being maintained]\n\n";
  const auto at = block.find(banner);
  ASSERT_NE(at, std::string::npos) << block;
  EXPECT_EQ(block.find(kPointer), at + banner.size());
}

TEST_F(RenderContext, FrozenReasons) {
  for (const char* value : {"", "0", "true", " 1"}) {
    env_.set("ORV_FREEZE_CONTEXT", value);
    EXPECT_FALSE(frozen_reason(dir_.path())) << '"' << value << '"';
  }
  // A folder of that name freezes as well as a file; the time is its mtime.
  fs::create_directories(dir_.path() / ".frozen");
  const auto at = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(14) +
                  std::chrono::minutes(5) + std::chrono::seconds(9);
  const struct timespec times[2] = {
      {std::chrono::system_clock::to_time_t(at), 0}, {std::chrono::system_clock::to_time_t(at), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_.path() / ".frozen").c_str(), times, 0), 0);
  EXPECT_EQ(frozen_reason(dir_.path()), ".frozen marker, since 2026-03-01 14:05:09Z");
  // The variable wins over the marker.
  env_.set("ORV_FREEZE_CONTEXT", "1");
  EXPECT_EQ(frozen_reason(dir_.path()), "ORV_FREEZE_CONTEXT=1");
}

TEST(WorkspaceDir, TheMemoryRootVariableExpandsTheHomeFolder) {
  TempDir home;
  EnvGuard env;
  env.set("HOME", home.path().c_str());
  env.set("ORV_MEMORY_ROOT", "~/mem");
  EXPECT_EQ(workspace_dir(), home.path() / "mem");
}

}  // namespace
}  // namespace orv::workspace_loader
