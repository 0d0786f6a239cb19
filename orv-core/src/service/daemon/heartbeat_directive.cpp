// Gathers the directive's input. Every read is optional: a memory database
// that cannot be read leaves its part of the directive out.
#include "daemon/heartbeat_directive.h"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <system_error>

#include "memory_render/pins.h"
#include "memory_render/profile_store.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

// Compared with a pin's section title, not its stored tag; pins stored as "HEARTBEAT" and as
// "heartbeat" both match it.
constexpr std::string_view kHeartbeatSection = "Heartbeat";

std::vector<std::string> profile_goals(db::Database& memory) {
  std::vector<std::string> goals;
  const auto profile = memory::reflection::load_profile(memory);
  if (!profile) return goals;
  std::string_view rest = profile->profile;
  while (!rest.empty()) {
    // next_line takes the line off the front of `rest`, which is what ends the loop. Matching
    // lines are copied because the profile text is gone on return.
    const std::string_view line = util::next_line(rest);
    if (is_goal_line(line)) goals.emplace_back(line);
  }
  return goals;
}

// The heartbeat's pins and the pins due for review, both in row order.
void add_pins(db::Database& memory, heartbeat::HeartbeatDirectiveInput& input) {
  const auto pins = memory::render::list_pinned_chunks(memory);
  if (!pins) return;
  for (const auto& pin : *pins) {
    if (pin.section == kHeartbeatSection) input.standing_instructions.push_back(pin.text);
  }
  // A separate read after the instructions are in place: if it fails, they are kept and only the
  // stale items are missing.
  const auto due = memory::render::pins_due_for_review(memory);
  if (!due) return;
  // Walks the pins and not the map, which keeps row order and leaves out due ids that are not in
  // the pin list. The mapped value is the pin's age in days.
  for (const auto& pin : *pins) {
    if (auto it = due->find(pin.id); it != due->end()) input.stale_items.emplace_back(pin.text, it->second);
  }
}

std::uint32_t tier_from_env() {
  const auto value = util::parse_u64(env::get("ORV_HEARTBEAT_TIER"));
  // Without the range test the cast would wrap, and 4294967297 would become tier 1.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

bool is_goal_line(std::string_view line) {
  // The marks must be written in lower case, since only the line is lowered before the search.
  static constexpr std::array<std::string_view, 3> kMarks = {"north star", "my wedge",
                                                             "i'm building"};
  const std::string lower = util::ascii_lower(line);
  for (std::string_view mark : kMarks) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

heartbeat::HeartbeatDirectiveInput heartbeat_directive(const std::filesystem::path& root,
                                                       std::optional<std::string> lens,
                                                       db::Database* memory) {
  heartbeat::HeartbeatDirectiveInput input;
  if (memory != nullptr) {
    input.goals = profile_goals(*memory);
    add_pins(*memory, input);
  }
  input.lens = std::move(lens);
  input.tier = tier_from_env();
  std::error_code ec;
  // The error_code form reports a missing or unreadable folder as false instead of throwing.
  input.deep_thinking = std::filesystem::is_directory(root / "MCP-servers" / "orv-enhanced-thinking", ec);
  return input;
}

}  // namespace orv::daemon
