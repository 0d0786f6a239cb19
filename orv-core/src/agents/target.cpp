// The assistant-host selector.
#include "agents/target.h"

namespace orv::agents {

std::string_view target_name(AgentTarget target) {
  // The enum value is itself the index, so the names must follow its numeric order: 0 reads
  // "cursor", 5 reads "auto".
  static constexpr std::array<std::string_view, 6> kNames = {"cursor", "claude-code", "hermes",
                                                              "codex",  "openclaw",    "auto"};
  return kNames[static_cast<std::size_t>(target)];
}

std::optional<std::vector<AgentTarget>> parse_target(std::string_view) { return std::nullopt; }

}  // namespace orv::agents
