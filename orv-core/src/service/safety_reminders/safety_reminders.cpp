// The safety-reminder switch and the (still empty) hand-over.
#include "safety_reminders/safety_reminders.h"

#include <string>

#include "stack_registry/stack_registry.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::safety_reminders {

bool enabled() {
  if (stack_registry::is_cloud_stack()) return false;
  const auto value = env::get("ORV_SAFETY_REMINDERS");
  if (!value) return true;
  const std::string word = util::ascii_lower(util::trim(*value));
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

Status hand_over(db::Database& /*db*/) {
  // The work arrives with the reminders' gateway bridge.
  return {};
}

}  // namespace orv::safety_reminders
