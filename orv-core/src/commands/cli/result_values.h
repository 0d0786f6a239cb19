// JSON values that command handlers hand back to users and calling
// programs: a skill offer's outcome, the session id of a call. Pure and
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::cli {

// The outcome itself; for an error {"kind":"none","reason":"error: <the
// error with its causes>"}.
nlohmann::json outcome_or_error(const Result<nlohmann::json>& outcome);

// The session id, or "ephemeral" without one.
std::string session_id_or_ephemeral(const std::optional<std::string>& session_id);

}  // namespace orv::cli
