// Which assistant hosts a capture takes its sessions from: the selector
// values and the text that names them (`--source`, the daemon's setting).
// Pure and thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace orv::agents {

enum class AgentTarget { Cursor, ClaudeCode, Hermes, Codex, Openclaw, Auto };

// Every value, in declaration order.
inline constexpr std::array<AgentTarget, 6> kAgentTargets = {
    AgentTarget::Cursor, AgentTarget::ClaudeCode, AgentTarget::Hermes,
    AgentTarget::Codex,  AgentTarget::Openclaw,   AgentTarget::Auto};

// "cursor", "claude-code", "hermes", "codex", "openclaw", "auto".
std::string_view target_name(AgentTarget target);

// The values a selector names, lower-cased first (not trimmed): one of the
// names above, "cc" or "claudecode" for claude-code, or "all" for every host
// but auto; nothing for any other text.
std::optional<std::vector<AgentTarget>> parse_target(std::string_view text);

}  // namespace orv::agents
