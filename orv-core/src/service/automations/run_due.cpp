// The automations pass (runs none yet).
#include "automations/run_due.h"

namespace orv::automations {

Result<std::uint64_t> run_due(db::Database& /*db*/, const std::filesystem::path& /*cwd*/,
                              const std::filesystem::path& /*root*/) {
  // The work arrives with the automation engine.
  return 0;
}

}  // namespace orv::automations
