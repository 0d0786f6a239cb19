// The overnight update tick (decides nothing yet).
#include "auto_updater/auto_update_schedule.h"

namespace orv::auto_update_schedule {

void tick(db::Database& /*db*/, const std::filesystem::path& /*root*/) {
  // The work arrives with the updater's overnight schedule.
}

}  // namespace orv::auto_update_schedule
