// The open-loops line: the person's open loops in one line of at most 200
// characters for a coding session's injected context ("2 open loops: send
// the deck (Fri) · the landlord owes you the deposit"), and, as a side
// effect, a `last_bootstrap` stamp {"host", "at"} in the ref of each of the
// first eight loops listed. Thread-safe; never fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "user_time/zone.h"

namespace orv::db {
class Database;
}

namespace orv::commitments {

// The line for the open loops as the listing returns them (due first,
// undated last), their due days shown on `zone`'s clock; nothing when there
// are none. Pure.
std::optional<std::string> render_open_loops_line(std::span<const nlohmann::json> loops,
                                                  const user_time::UserZone& zone);

// Lists every open loop, builds the line in the person's zone and stamps
// the first eight loops as surfaced to `host` now; nothing when there is no
// open loop or the listing fails. Stamp failures are ignored.
std::optional<std::string> open_loops_line(db::Database& db, std::string_view host);

}  // namespace orv::commitments
