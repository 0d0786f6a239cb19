// The worker's background tasks: the scheduler and automations loops, the
// overnight update check, the safety-reminder hand-over, the cloud state
// writer, the proactive loops and the one-time warm-up. Each runs on a
// thread of its own for the life of the process.
#pragma once

#include "cli/worker/context.h"

namespace orv::worker {

// Reads the switches now and starts every task whose switch is on, in
// their fixed order, each printing its start line; returns at once.
void start_background_tasks(const WorkerContextPtr& ctx);

}  // namespace orv::worker
