// The surfaces through which turns reach the system, each with the one
// canonical name that principal aliases and the resolver cache key on.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orv::continuity {

enum class Surface {
  Web,
  Telegram,
  Slack,
  Discord,
  Whatsapp,
  Imessage,
  Googlechat,
  Teams,
  Signal,
  Voice,
  CursorHook,
  ClaudeCodeHook,
  Cli,
  McpHost,
  Subagent,
  Automation,
  Codex,
  Gemini,
  Aider,
  OpenInterpreter,
  Zed,
  ContinueDev,
  Jetbrains,
  Email,
  Calendar,
  Zoho,
  SkillConsole,
};

// Every surface, in declaration order.
extern const std::array<Surface, 27> kAllSurfaces;

// "web", "claude-code-hook", "skill-console", ...
std::string_view canonical_name(Surface surface);

// The surface whose canonical name is exactly `name`.
std::optional<Surface> surface_from_name(std::string_view name);

}  // namespace orv::continuity
