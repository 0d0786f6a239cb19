// Memory sections of bootstrap injections, the unbilled providers and the
// block swap that both replay passes build their requests with.
#include "replay/text_rules.h"

#include <gtest/gtest.h>

namespace orv::replay {
namespace {

TEST(ReplayMemorySection, EndsAtTheNextFileHeading) {
  EXPECT_EQ(memory_section("### MEMORY.md\n- a fact\n### Decisions\n- more\n### TOOLS.md\n- tool\n"),
            "### MEMORY.md\n- a fact\n### Decisions\n- more");
  // Text before the heading is not part of it; a file heading with trailing
  // blanks still ends it; without a later file heading it runs to the end.
  EXPECT_EQ(memory_section("### SOUL.md\nx\n### MEMORY.md\n- f\n\n### USER.md  \ny"), "### MEMORY.md\n- f");
  EXPECT_EQ(memory_section("### MEMORY.md\n- f\n### Notes\n\n  \n"), "### MEMORY.md\n- f\n### Notes");
}

TEST(ReplayMemorySection, NothingWithoutTheHeadingOrWithItAlone) {
  EXPECT_EQ(memory_section("### TOOLS.md\n- tool"), std::nullopt);
  EXPECT_EQ(memory_section(""), std::nullopt);
  EXPECT_EQ(memory_section("### MEMORY.md\n  \n### TOOLS.md\n- t"), std::nullopt);
  EXPECT_EQ(memory_section("### MEMORY.md"), std::nullopt);
  EXPECT_EQ(memory_section("### MEMORY.mdx"), "### MEMORY.mdx");  // 14 bytes: more than the heading
}

TEST(ReplayLocalProvider, OnlyExactNamesOfTheUnbilledList) {
  for (const char* local : {"orv", "ollama", "custom", "script", "llamacpp", "lmstudio", "heuristic", " Ollama ",
                            "LMStudio", "\tscript\n"})
    EXPECT_TRUE(is_local_provider(local)) << local;
  for (const char* hosted : {"anthropic", "openai", "unknown", "", "ollama2", "o llama", "claude-cli"})
    EXPECT_FALSE(is_local_provider(hosted)) << hosted;
}

TEST(ReplaySwapBlock, FirstOccurrenceOnlyThenBlankRunsCollapse) {
  EXPECT_EQ(swap_block("a\n\nMEM\n\nb MEM", "MEM", ""), "a\n\nb MEM");
  EXPECT_EQ(swap_block("a\n\n\n\n\n\nb", "x", ""), std::nullopt);
  // Two whole-text passes, not a fixed point: six newlines become four,
  // then three.
  EXPECT_EQ(swap_block("a\n\nx\n\n\n\nb", "x", ""), "a\n\n\nb");
  EXPECT_EQ(swap_block("a\n\nx\n\n\nb", "x", ""), "a\n\nb");
  EXPECT_EQ(swap_block("ask: OLD.", "OLD", "NEW"), "ask: NEW.");
  EXPECT_EQ(swap_block("abc", "", "x"), std::nullopt);
  EXPECT_EQ(swap_block("abc", "zz", "x"), std::nullopt);
}

}  // namespace
}  // namespace orv::replay
