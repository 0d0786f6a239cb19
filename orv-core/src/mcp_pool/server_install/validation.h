// The validation run of a freshly installed server: started once with its
// launch command, given one second, then judged and ended. Only warnings
// come of it; it never fails the installation except when the program
// cannot be started at all. Lines go to standard output.
#pragma once

#include <chrono>
#include <string_view>

#include "server_install/launch.h"
#include "util/error.h"

namespace orv::server_install {

// Prints "✅ Validating installation..." and then: for "npx", and for
// "python" with "-m" first of at least two arguments, the skip line and
// nothing more; otherwise starts the command with piped, unread streams,
// waits `grace` (one second in the installer), and prints
// "✅ Installation validated for: <name>" when it ended with 0 or still runs
// (then its process tree is killed), "⚠️  Server exited with status: <n>"
// when it ended otherwise. The process is always reaped before returning.
// Fails only with the start error.
Status validate_launch(const LaunchCommand& launch, std::string_view name,
                       std::chrono::milliseconds grace = std::chrono::seconds(1));

}  // namespace orv::server_install
