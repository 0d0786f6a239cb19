// The hand-over of the reminders due in the next 48 hours to the gateway,
// so that they reach the person even while this machine sleeps; and the
// switch that says whether it runs. The hand-over itself arrives with the
// reminders' gateway bridge; until then it sends nothing and succeeds.
// Reads the environment afresh on each call.
#pragma once

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::safety_reminders {

// Never in the cloud stack; otherwise on unless ORV_SAFETY_REMINDERS,
// trimmed and in lower case, is "0", "no", "off" or "false".
bool enabled();

// Blocking: one hand-over of the core database's reminders.
Status hand_over(db::Database& db);

}  // namespace orv::safety_reminders
