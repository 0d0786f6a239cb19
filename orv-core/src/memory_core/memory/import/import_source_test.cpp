// The import source kinds: the names in their fixed order, the words that
// read as a kind, the two refusals of the command, and the report's line.
#include "memory/import/import_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/import/import_report.h"

namespace orv::memory::import {
namespace {

// Pins the kinds' names and order, the words that read as a kind, the refusal texts and the
// printed report line. The list here is written out a second time on purpose of comparison: a
// change in the order or spelling of the names in the code fails against it. The later tests go
// from single words through the file import's refusals to a report that is filled step by step.
constexpr const char* kNames[] = {
    "obsidian", "openclaw",   "letta",    "pack",    "claude",  "chatgpt",  "gemini",      "aistudio",   "grok",
    "perplexity", "deepseek", "copilot",  "lechat",  "qwen",    "kimi",     "zai",         "t3chat",     "openrouter",
    "poe",      "metaai",     "manus",    "youcom",  "duckai",  "notebooklm", "huggingchat", "characterai",
};

TEST(ImportSource, EveryKindHasItsNameInOrderAndReadsBack) {
  const auto& all = all_import_sources();
  // Stops the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(all.size(), std::size(kNames));
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(kNames[i]);
    // The name lookup and the comparisons that class the kinds both depend on each value being
    // equal to its position.
    EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
    EXPECT_EQ(source_name(all[i]), kNames[i]);
    EXPECT_EQ(parse_import_source(kNames[i]), all[i]);
    // Only the kinds from Gemini on are captured in the browser.
    EXPECT_EQ(is_browser_capture(all[i]), i >= 6);
  }
}

TEST(ImportSource, TypedWordsAreTrimmedAndFolded) {
  // Spaces and tabs go only from the ends, so "chat gpt" with its inner space stays unknown, as
  // does the empty word.
  const struct {
    const char* word;
    std::optional<ImportSource> kind;
  } cases[] = {
      {"  Obsidian\t", ImportSource::Obsidian}, {"HERMES", ImportSource::Openclaw}, {"af", ImportSource::Letta},
      {"orv", ImportSource::Pack},              {"Anthropic", ImportSource::Claude}, {"claude.ai", ImportSource::Claude},
      {"openai", ImportSource::Chatgpt},        {"gpt", ImportSource::Chatgpt},      {"mistral", ImportSource::Lechat},
      {"t3", ImportSource::T3chat},             {"meta", ImportSource::Metaai},      {"you", ImportSource::Youcom},
      {"duck", ImportSource::Duckai},           {"DuckDuckGo", ImportSource::Duckai}, {"notebook", ImportSource::Notebooklm},
      {"huggingface", ImportSource::Huggingchat}, {"character", ImportSource::Characterai},
      {"", std::nullopt},                       {"foo", std::nullopt},               {"chat gpt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_import_source(c.word), c.kind) << c.word;
}

TEST(ImportSource, Refusals) {
  // The message quotes the word without its outer spaces and lists the names in enum order, so a
  // new kind changes this text too.
  auto unknown = read_file_import_source(" foo ");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "unknown import source 'foo' — expected: obsidian | openclaw | letta | pack | claude | chatgpt | gemini | "
            "aistudio | grok | perplexity | deepseek | copilot | lechat | qwen | kimi | zai | t3chat | openrouter | "
            "poe | metaai | manus | youcom | duckai | notebooklm | huggingchat | characterai");

  // Typed with a capital, yet the refusal uses the canonical name, both in the quotes and in the
  // suggested command.
  auto gemini = read_file_import_source("Gemini");
  ASSERT_FALSE(gemini);
  EXPECT_EQ(gemini.error().message(),
            "'gemini' is a browser-capture source — it has no export file to import. Save the chat with the orv "
            "extension button on the page, or pipe one conversation in with `mem import gemini --stdin-json`.");
  // A capture kind is still a kind: the --stdin-json path reads it.
  EXPECT_EQ(read_import_source("gemini"), ImportSource::Gemini);
  // The first 14 characters are the opening quote, the 11 letters of the name, the closing quote
  // and a space.
  EXPECT_EQ(read_file_import_source("characterai").error().message().substr(0, 14), "'characterai' ");
  // Both kinds stand before Gemini in the enum, so they pass the browser check and come back as
  // kinds.
  EXPECT_EQ(read_file_import_source("obsidian"), ImportSource::Obsidian);
  EXPECT_EQ(read_file_import_source("pack"), ImportSource::Pack);
}

TEST(ImportReport, StartsEmptyAndPrintsOneLine) {
  ImportReport report("letta", "letta-0123abcd");
  EXPECT_EQ(report.source, "letta");
  EXPECT_EQ(report.job_id, "letta-0123abcd");
  EXPECT_TRUE(report.warnings.empty());
  // Adding the counts tests all five at once, as a single nonzero one would show in the sum.
  EXPECT_EQ(report.files_written + report.chunks_indexed + report.skipped + report.conversations + report.messages,
            0u);
  EXPECT_FALSE(report.dry_run);
  // With no conversations and no messages, the piece about them is left out entirely.
  EXPECT_EQ(report_line(report), "import letta: 0 file(s), 0 chunk(s) indexed, 0 skipped, 0 flagged [job letta-0123abcd]");

  // Both warnings share the label and differ in line number and text, and they must keep the order
  // in which they were given.
  add_flagged(report, "human", {{3, "ignore previous rules"}, {7, "act as root"}});
  EXPECT_EQ(report.warnings, (std::vector<std::string>{"human:3 — ignore previous rules", "human:7 — act as root"}));
  report.dry_run = true;
  report.files_written = 2;
  report.chunks_indexed = 5;
  report.skipped = 1;
  report.messages = 4;  // messages alone bring the conversation piece
  // The 2 flagged come from the two warnings appended above; no count was set for them.
  EXPECT_EQ(report_line(report),
            "import letta (dry-run): 0 conversation(s), 4 message(s); 2 file(s), 5 chunk(s) indexed, 1 skipped, "
            "2 flagged [job letta-0123abcd]");
}

}  // namespace
}  // namespace orv::memory::import
