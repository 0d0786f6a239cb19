// Scope labels by rule, the display names they embed, and the words the
// fallback capitalises.
#include "vocabulary/scope_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace orv::vocabulary {
namespace {

// Rows sit on both sides of each part-count limit, such as "workbench:skill-console" with two
// parts and with three, because a head with too few parts takes a different label rather than
// failing.
TEST(ScopeLabels, EachRule) {
  const std::pair<std::string, std::string> cases[] = {
      {"capture:web:claude", "Claude"},
      {"capture:web:chatgpt", "ChatGPT"},
      {"capture:ide:chatgpt:extra:parts", "ChatGPT"},  // parts after the third are ignored
      {"capture:ide:claude-code", "Claude Code"},
      {"capture:web", "captured"},
      {"capture:ide:", ""},  // the third part is empty: its display name is too
      {"capture:manual", "saved by you"},
      {"capture:manual:x", "saved by you"},
      {"capture", "captured"},
      {"capture:other:x", "captured"},
      {"gateway:slack:123", "orv chat"},
      {"channel:slack", "Slack"},
      {"channel", "memory"},
      {"doc:card", "a document"},
      {"doc", "a document"},
      {"skill:brief", "a skill run"},
      {"import:chatgpt", "imported from ChatGPT"},
      {"import:openclaw", "imported from OpenClaw"},
      {"channel:whatsapp", "Whatsapp"},
      {"Capture:web:chatgpt", "memory"},  // heads compare case-sensitively
      {"  doc ", "a document"},
      {"import", "memory"},
      {"pinned", "pinned"},
      {"tenant:acme", "your account"},
      {"workbench:skill-console:daily-brief", "the Daily Brief skill"},
      {"workbench:skill-console:morning-briefing", "the Morning Briefing skill"},
      {"workbench", "your workspace"},
      {"workbench:skill-console", "your workspace"},
      {"workbench:integration:notebooklm", "NotebookLM"},
      {"workbench:channel:teams", "Teams"},
      {"workbench:surface:zed", "your workspace"},
      {"web", "your notes"},
      {"  web\t", "your notes"},
      {"web:x", "memory"},
      {"web:", "memory"},
      {"Web", "memory"},
      {"unknown:thing", "memory"},
      {"  ", "memory"},
      {"", "memory"},
  };
  // A failed expectation does not stop the loop, so one run reports every wrong row, each with its
  // scope.
  for (const auto& [scope, label] : cases) EXPECT_EQ(label_for_scope(scope), label) << scope;
}

TEST(ScopeLabels, DisplayNames) {
  // "straße_ßig" shows that only a leading "ß" expands, and the ligature starting "ﬁle-x" becomes
  // the two letters "FI". Both come from the expansion table. "élan" instead needs the C.UTF-8
  // locale on the machine running the test; without it the "é" would stay as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"CHATGPT", "ChatGPT"},
      {"ClaudeCode", "Claude Code"},
      {"claude-cowork", "Claude Cowork"},
      {"duckai", "DuckDuckGo AI"},
      {"youcom", "You.com"},
      {"characterai", "Character.AI"},
      {"t3chat", "T3 Chat"},
      {"my-notes_app", "My Notes App"},
      {"open-interpreter", "Open Interpreter"},
      {"my_tool--x", "My Tool X"},
      {"-_-", ""},
      {"", ""},
      {"élan", "Élan"},
      {"straße_ßig", "Straße SSig"},
      {"ﬁle-x", "FIle X"},
      {"\xFFq", "\xFFq"},  // not UTF-8: kept as it is
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(app_display_name(id), name) << id;
}

// Every entry of the name table, each key exactly as listed.
TEST(ScopeLabels, EveryKnownName) {
  // A second copy of the names, kept apart from the one in the code, so a changed spelling there
  // fails here. A newly added name is covered only once it is listed here too.
  const std::pair<std::string, std::string> table[] = {
      {"claude", "Claude"},           {"claudecode", "Claude Code"},
      {"claude-code", "Claude Code"}, {"claude-cowork", "Claude Cowork"},
      {"chatgpt", "ChatGPT"},         {"duckai", "DuckDuckGo AI"},
      {"youcom", "You.com"},          {"metaai", "Meta AI"},
      {"lechat", "Le Chat"},          {"t3chat", "T3 Chat"},
      {"aistudio", "AI Studio"},      {"deepseek", "DeepSeek"},
      {"openclaw", "OpenClaw"},       {"obsidian", "Obsidian"},
      {"openrouter", "OpenRouter"},   {"notebooklm", "NotebookLM"},
      {"huggingchat", "HuggingChat"}, {"characterai", "Character.AI"},
  };
  for (const auto& [key, name] : table) {
    EXPECT_EQ(app_display_name(key), name) << key;
    // No key contains a colon, so each one arrives whole as the second part and the label must
    // equal the display name.
    EXPECT_EQ(label_for_scope("channel:" + key), name) << key;
  }
  // Exact match only: a known name inside a longer one falls back.
  EXPECT_EQ(app_display_name("chatgpt-plus"), "Chatgpt Plus");
  // Trimming belongs to `label_for_scope`, not to this function. The leading blank defeats the
  // lookup, and in the fallback it is the character that gets upper-cased, which leaves "claude"
  // in lower case.
  EXPECT_EQ(app_display_name(" claude"), " claude");
}

}  // namespace
}  // namespace orv::vocabulary
