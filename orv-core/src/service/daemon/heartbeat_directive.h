// What the heartbeat directive is rendered from, gathered from the project:
// the goal lines of the identity profile, the pins tagged for the heartbeat,
// the pins due for review, the autonomy tier and the deep-thinking server.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "heartbeat/directive.h"

namespace orv::db {
class Database;
}

namespace orv::daemon {

// True when the line, ASCII letters lower-cased, contains "north star",
// "my wedge" or "i'm building".
bool is_goal_line(std::string_view line);

// Cannot fail: a memory read that fails, or no `memory` at all, leaves its
// lists empty. `ORV_HEARTBEAT_TIER` is read here (0 unless an unsigned 32-bit
// decimal, optional "+").
heartbeat::HeartbeatDirectiveInput heartbeat_directive(const std::filesystem::path& root,
                                                       std::optional<std::string> lens,
                                                       db::Database* memory);

}  // namespace orv::daemon
