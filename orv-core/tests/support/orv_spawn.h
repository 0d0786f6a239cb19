// Starting the built orv-core without waiting for it, for the end-to-end
// tests that run several at once or stop one midway.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "process/spawn.h"
#include "support/orv_binary.h"

namespace orv::testing {

// The spawn options run_orv uses for `args` (the same environment rules:
// no ORV_ variable or DEBUG of this process, ORV_MAX_PROCESSES raised, then
// `options.env`), with standard input from /dev/null and both outputs piped.
process::SpawnOptions orv_spawn_options(const std::vector<std::string>& args,
                                        const RunOptions& options = {});

// Reads a started child's standard error until `done` holds for what was
// read or `limit` passes; what was read.
std::string read_err_until(process::Child& child, std::chrono::milliseconds limit,
                           const std::function<bool(const std::string&)>& done);

}  // namespace orv::testing
