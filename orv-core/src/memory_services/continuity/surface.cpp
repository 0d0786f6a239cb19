/*
 * Converts between surfaces and their canonical names through one table indexed by the enum's
 * numeric value, so both directions agree.
 */
#include "continuity/surface.h"

namespace orv::continuity {

namespace {

// Entry i must name enumerator i: "cursor-hook" is entry 10, as CursorHook is value 10. Adding a
// surface means changing the enum, this table and the sizes together.
constexpr std::array<std::string_view, 27> kNames = {
    "web",        "telegram",     "slack",      "discord",   "whatsapp",         "imessage", "googlechat",
    "teams",      "signal",       "voice",      "cursor-hook", "claude-code-hook", "cli",    "mcp-host",
    "subagent",   "automation",   "codex",      "gemini",    "aider",            "open-interpreter",
    "zed",        "continue-dev", "jetbrains",  "email",     "calendar",         "zoho",     "skill-console",
};

constexpr std::array<Surface, 27> make_all() {
  std::array<Surface, 27> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<Surface>(i);
  return out;
}

}  // namespace

const std::array<Surface, 27> kAllSurfaces = make_all();

std::string_view canonical_name(Surface surface) {
  const auto i = static_cast<std::size_t>(surface);
  // A value cast from an out-of-range number gives an empty view instead of reading past the
  // table.
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

std::optional<Surface> surface_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<Surface>(i);
  }
  return std::nullopt;
}

}  // namespace orv::continuity
