// The run sequence every command passes through: environment files,
// parsing, the project root, start-up migrations, safety nets, the
// running-process guard, the core database, and then the dispatch.
#pragma once

#include <cstdint>
#include <filesystem>

#include "util/error.h"

namespace orv::cli {

struct Cli;

// The whole run of one process. Help and usage errors end the process inside
// (0 and 2); some steps end it with their own codes (75 for the guard).
Status run(int argc, char** argv);

// Renames a legacy `<root>/.qo` folder to `<root>/.orv` when `.orv` does not
// exist and `.qo` is a real folder (not a link). Reports only under DEBUG.
void migrate_legacy_folder(const std::filesystem::path& root);

// Whether the safety nets are armed for this command: everything but the
// long-lived roles and the memory commands that are meant to run long.
bool arms_safety_nets(const Cli& cli);

// Whether the process watchdog is among them. The commands that keep a view
// or a monitor open until they are stopped (`self-improve-dashboard`,
// `start-monitoring`, `health-dashboard` with a non-zero `--refresh`) may go
// without progress for as long as nobody acts, so only their interrupt tasks
// and at-exit hook are armed.
bool arms_watchdog(const Cli& cli);

// Whether the running-process guard may refuse this command.
bool guarded_by_process_limit(const Cli& cli);

// The guard's decision. `count` is every live orv-core process, this one
// included, so a count equal to the limit still runs; an unguarded command
// is never refused.
bool process_guard_refuses(std::uint32_t count, std::uint32_t limit, bool guarded);

// ORV_MAX_PROCESSES as an unsigned 32-bit number; unset or unreadable gives 5.
std::uint32_t process_limit();

// Whether this command appends its invocation line to the system log.
bool logs_invocation(const Cli& cli);

}  // namespace orv::cli
