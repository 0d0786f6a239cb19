// The installer's child processes: each runs with a time limit, its output
// captured, standard input closed, in a process group of its own; on expiry
// the whole process tree is killed and the run fails naming the command.
// Every child is reaped before the call returns. Thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "process/spawn.h"
#include "util/error.h"

namespace orv::server_install {

// The limit of a tool's version check and of a "which" lookup: 10 seconds.
std::chrono::milliseconds probe_limit();

// The limit of an installation command: ORV_INSTALL_TIMEOUT_SECS whole
// seconds when it holds a positive number, else 600 seconds.
std::chrono::milliseconds install_limit();

// A command of `argv` (program first) with every other setting at its default.
process::SpawnOptions command_of(std::vector<std::string> argv);

// The argument vector joined by single spaces, as messages show a command.
std::string command_text(const process::SpawnOptions& options);

// Starts `options` (its streams replaced: standard input /dev/null, output
// and error piped) and collects its output until it ends. Fails with the
// start error when it cannot be started, and with "`<command>` did not
// finish within <n> seconds and was stopped" when the limit passes first.
Result<process::Output> run_limited(process::SpawnOptions options, std::chrono::milliseconds limit);

}  // namespace orv::server_install
