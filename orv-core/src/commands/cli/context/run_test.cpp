// The context command's pieces: the prompt taken from the hook's JSON, the
// presence lines and the fenced memory lines of the hook answers.
#include "cli/context/run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "brain/presence.h"
#include "cli/context/hook_memories.h"
#include "memory/search_result.h"

namespace orv::cli::context {
namespace {

TEST(ContextPrompt, TheHooksJsonDecidesThePrompt) {
  struct Case {
    const char* input;
    std::optional<std::string> expected;
  };
  const std::optional<std::string> given = "typed";
  const Case cases[] = {
      {R"({"prompt":"from hook"})", "from hook"},
      {R"({"prompt":""})", ""},
      {R"({"prompt":42})", std::nullopt},  // parses, not a string: the --prompt value is dropped
      {R"({"other":"x"})", std::nullopt},
      {R"(["prompt"])", std::nullopt},
      {"not json", "typed"},  // does not parse: the --prompt value stays
      {"", "typed"},          // nothing within the wait
  };
  for (const Case& c : cases) EXPECT_EQ(prompt_from_input(given, c.input), c.expected) << c.input;
}

TEST(ContextPresence, LinesOnlyForWhatIsKnown) {
  brain::Presence bare;
  bare.cwd = "/w/p";
  EXPECT_EQ(location_lines(bare), "- Directory: /w/p");
  brain::Presence full;
  full.cwd = "/w/p";
  full.project_name = "p";
  full.activity_type = "Debugging";
  full.git_branch = "fix/x";
  EXPECT_EQ(location_lines(full), "- Directory: /w/p\n- Branch: fix/x\n- Project: p\n- Activity: Debugging");
  EXPECT_EQ(new_block(), "## Context\n\n");
}

TEST(ContextAnswer, JsonHoldsTheBlockAsOneMember) {
  EXPECT_EQ(answer_text("a\"b\n", false), "a\"b\n");
  EXPECT_EQ(answer_text("a\"b\n", true), R"({"additional_context":"a\"b\n"})");
  EXPECT_FALSE(answer_text("bad \xff", true));
}

TEST(HookMemoryLines, PagesDocumentsAndChannelsAreFenced) {
  struct Case {
    std::optional<std::string> scope;
    bool fenced;
  };
  const Case cases[] = {
      {std::nullopt, false},      {"web", true},     {"web:x", false},
      {"doc:manual.pdf", true},   {"doc", false},    {"workbench:channel:ops", true},
      {"workbench:x", false},     {"capture:chat", false}, {"project:orv", false},
  };
  for (const Case& c : cases) {
    memory::SearchResult hit;
    hit.path = "memory/a.md";
    hit.chunk_scope = c.scope;
    bool fenced = false;
    const std::string line = memory_line(hit, "use <b> & \"go\"", fenced);
    EXPECT_EQ(fenced, c.fenced) << c.scope.value_or("(none)");
    if (c.fenced)
      EXPECT_EQ(line, "- [memory/a.md] <untrusted_memory source=\"" + *c.scope +
                          "\">use &lt;b&gt; &amp; \"go\"</untrusted_memory>\n");
    else
      EXPECT_EQ(line, "- [memory/a.md] use <b> & \"go\"\n");
  }
  EXPECT_TRUE(untrusted_rules().starts_with("<untrusted_memory_rules>"));
}

}  // namespace
}  // namespace orv::cli::context
