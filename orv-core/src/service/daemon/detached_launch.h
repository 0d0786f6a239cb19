// Starting a program that outlives this process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::daemon {

// Starts `program args…` in `root` detached (channel/detached_launch.h: a
// session of its own, nothing of this process's descriptors or signal state
// inherited), so that it outlives this process and no signal of this
// process's terminal or group reaches it; not entered in the child list for
// the same reason. A thread reaps it should it end while this process still
// runs. Standard error goes to the project's system log (or /dev/null
// without one). `extra_env`, a "NAME=value" text, replaces any inherited
// NAME.
Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& root, std::optional<std::string> extra_env);

}  // namespace orv::daemon
