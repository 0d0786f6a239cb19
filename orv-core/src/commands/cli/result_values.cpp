// Shared result shapes of the command handlers.
#include "cli/result_values.h"

#include "util/json.h"
#include "util/json_instances.h"

namespace orv::cli {

nlohmann::json outcome_or_error(const Result<nlohmann::json>& outcome) {
  if (outcome) return *outcome;
  return {{"kind", "none"}, {"reason", "error: " + outcome.error().chain()}};
}

std::string session_id_or_ephemeral(const std::optional<std::string>& session_id) {
  return session_id.value_or("ephemeral");
}

}  // namespace orv::cli
