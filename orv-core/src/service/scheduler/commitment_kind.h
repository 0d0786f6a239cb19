// The commitment kind: the reminder of one open loop (a promise the person
// made or is owed), worded on the person's clock and delivered where the
// person was last reached, falling back to the console's inbox.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "user_time/zone.h"

namespace orv::scheduler {

// The payload's "loop_id" when it is a JSON integer that fits a signed
// 64-bit integer.
std::optional<std::int64_t> payload_loop_id(const nlohmann::json& payload);

// The reminder for `loop` (an open loop as the database decodes it), its
// due time shown on `zone`'s clock.
std::string commitment_reminder_text(const nlohmann::json& loop, const user_time::UserZone& zone);

}  // namespace orv::scheduler
