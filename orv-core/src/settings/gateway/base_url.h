// The base address of the local gateway's HTTP endpoints. Reads the
// environment and files afresh at each call; thread-safe while nothing
// changes the environment.
#pragma once

#include <string>

#include "project/root.h"

namespace orv::gateway {

// ORV_GATEWAY_URL, else GATEWAY_BASE_URL (each trimmed and without trailing
// "/", skipped when that leaves nothing); else "http://127.0.0.1:" and the
// console's web port under `root`. Never fails.
std::string base_url(const project::Root& root);

}  // namespace orv::gateway
