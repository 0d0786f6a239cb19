// The automations' circuit breaker: a failed run is logged and counted;
// once the count of failures in a row reaches the limit the automation is
// disabled, the person is told in the gateway chat (when it posts to chat)
// and an "automation-breaker" finding is recorded. Blocking (one HTTP POST
// of at most 10 s); reentrant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::db {
class Database;
}

namespace orv::automations {

struct RunInput;

// ORV_AUTOMATION_BREAKER_LIMIT: a whole number of at least 1 (optional
// sign, digits only, no blanks); anything else, or unset, gives 10.
std::int64_t breaker_limit();

// The chat message of a trip.
std::string breaker_message(std::string_view name, std::int64_t failures, std::string_view error,
                            std::string_view integration);

// Handles the failed run of `input` that started at `started_at` with the
// failure text `error`: run record, failure count, and the trip at the
// limit. Lines go to standard error.
void handle_failed_run(db::Database& db, const std::filesystem::path& root, const RunInput& input,
                       const std::string& started_at, const std::string& error);

}  // namespace orv::automations
