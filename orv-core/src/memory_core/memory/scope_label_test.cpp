// Scope labels by rule, the display names they embed, and the words the
// fallback capitalises.
#include "memory/scope_label.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace orv::memory {
namespace {

TEST(ScopeLabel, EachRule) {
  // Some neighbours differ by one detail. "capture:web" has no third part and gives "captured",
  // while "capture:ide:" has an empty one and gives an empty label. "web" counts only as the whole
  // scope, after trimming and in lower case, so "web:x" and "Web" fall back to "memory".
  // "workbench:surface:zed" names a surface, yet gets the general workspace label.
  const std::pair<std::string, std::string> cases[] = {
      {"capture:web:claude", "Claude"},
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
      {"import", "memory"},
      {"pinned", "pinned"},
      {"tenant:acme", "your account"},
      {"workbench:skill-console:daily-brief", "the Daily Brief skill"},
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
  for (const auto& [scope, label] : cases) EXPECT_EQ(scope_label(scope), label) << scope;
}

TEST(ScopeLabel, DisplayNames) {
  // Known ids match in any ASCII case, with or without the hyphen in the case of Claude Code. For
  // the rest, empty words between separators vanish: "my_tool--x" gives three words and "-_-"
  // none. Capitalising can lengthen a word, since "ß" becomes "SS" and the single character "ﬁ"
  // becomes "FI".
  const std::pair<std::string, std::string> cases[] = {
      {"CHATGPT", "ChatGPT"},
      {"ClaudeCode", "Claude Code"},
      {"claude-cowork", "Claude Cowork"},
      {"duckai", "DuckDuckGo AI"},
      {"youcom", "You.com"},
      {"characterai", "Character.AI"},
      {"t3chat", "T3 Chat"},
      {"open-interpreter", "Open Interpreter"},
      {"my_tool--x", "My Tool X"},
      {"-_-", ""},
      {"", ""},
      {"élan", "Élan"},
      {"straße_ßig", "Straße SSig"},
      {"ﬁle-x", "FIle X"},
      {"\xFFq", "\xFFq"},  // not UTF-8: kept as it is
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(surface_display_name(id), name) << id;
}

}  // namespace
}  // namespace orv::memory
