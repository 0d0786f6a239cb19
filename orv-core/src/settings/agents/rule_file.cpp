// The rule-file test; see rule_file.h.
#include "agents/rule_file.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "util/text.h"

namespace orv::agents {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 8> kRuleFileNames = {"SOUL.md",   "QWEN.md",     "AGENT.md",
                                                            "AGENTS.md", "agents.md",   "CLAUDE.md",
                                                            "GEMINI.md", ".cursorrules"};

}  // namespace

bool is_rule_file(const fs::path& scanned, const fs::path& entry) {
  if (!entry.has_filename()) return false;
  const std::string name = entry.filename().native();
  if (!util::is_valid_utf8(name)) return false;
  if (std::ranges::find(kRuleFileNames, name) == kRuleFileNames.end()) return false;

  // The folder's components must begin the entry's; a trailing separator
  // of the folder is an empty last component and asks for nothing.
  auto at = entry.begin();
  for (const fs::path& part : scanned) {
    if (part.empty()) continue;
    if (at == entry.end() || *at != part) return false;
    ++at;
  }
  return std::distance(at, entry.end()) < 3;
}

}  // namespace orv::agents
