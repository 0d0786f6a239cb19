// The assistant-host selector.
#include "agents/target.h"

#include <string>

#include "util/text.h"

namespace orv::agents {

std::string_view target_name(AgentTarget target) {
  static constexpr std::array<std::string_view, 6> kNames = {"cursor", "claude-code", "hermes",
                                                             "codex",  "openclaw",    "auto"};
  return kNames[static_cast<std::size_t>(target)];
}

std::optional<std::vector<AgentTarget>> parse_target(std::string_view text) {
  const std::string word = util::to_lower(text);
  if (word == "cc" || word == "claudecode") return std::vector{AgentTarget::ClaudeCode};
  if (word == "all") {
    return std::vector{AgentTarget::Cursor, AgentTarget::ClaudeCode, AgentTarget::Hermes,
                       AgentTarget::Codex, AgentTarget::Openclaw};
  }
  for (AgentTarget target : kAgentTargets) {
    if (word == target_name(target)) return std::vector{target};
  }
  return std::nullopt;
}

}  // namespace orv::agents
