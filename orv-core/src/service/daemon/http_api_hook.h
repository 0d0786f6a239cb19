// The daemon's HTTP API task. The API is served from a layer above the
// daemon's, so the program hands the daemon the task's body before it
// starts it; without one the task stays idle.
#pragma once

#include <functional>

#include "daemon/daemon_state.h"
#include "util/error.h"

namespace orv::daemon {

// Serves the API until it fails; an error is the reason it is disabled.
using HttpApiBody = std::function<Status(const StatePtr& state)>;

// Set once, before run_daemon.
void set_http_api_body(HttpApiBody body);
const HttpApiBody& http_api_body();

}  // namespace orv::daemon
