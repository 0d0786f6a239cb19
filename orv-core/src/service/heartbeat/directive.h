// The heartbeat's standing instruction text: what the assistant is, the
// lens to take, the report format, the quality rules, how far it may act,
// and the person's pinned statements to re-check or obey. Rendered from a
// small input record; reads nothing but the clock. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::heartbeat {

struct HeartbeatDirectiveInput {
  std::vector<std::string> goals;
  std::vector<std::string> active_projects;
  std::vector<std::string> standing_instructions;
  std::vector<std::pair<std::string, std::int64_t>> stale_items;  // text, age in whole days
  std::optional<std::string> lens;
  std::uint32_t tier = 0;
  bool deep_thinking = false;
};

namespace directive {

// The directive, stamped with the current time in the user's zone.
std::string render(const HeartbeatDirectiveInput& input);

// The same with the stamp's time given ("YYYY-MM-DD HH:MM"), for callers
// that hold the clock themselves.
std::string render_at(const HeartbeatDirectiveInput& input, std::string_view now);

}  // namespace directive
}  // namespace orv::heartbeat
