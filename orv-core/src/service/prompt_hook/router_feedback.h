// Whether the LLM router's newest decision was used: accepted, or not
// accepted with the correction that says why. Only the newest router_log
// row changes, whichever decision it records.
//
// Thread-safe; each statement takes the core database's lock for its own
// duration.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::prompt_hook {

// No correction: accepted = 1; with one: accepted = 0 and
// follow_up_correction = it. The number of rows changed.
Result<std::uint64_t> record_router_feedback(db::Database& db,
                                             std::optional<std::string_view> correction);
// The same, any error dropped.
void record_router_feedback_quietly(db::Database& db, std::optional<std::string_view> correction);

}  // namespace orv::prompt_hook
