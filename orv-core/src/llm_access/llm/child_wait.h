// Running one child to its end on a thread of its own while the caller
// waits a bounded time. A child that outlives the wait keeps running; its
// thread reaps it later and drops the output. Internal to the local-program
// providers.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "process/spawn.h"
#include "util/error.h"

namespace orv::llm {

// Hands `child` and `input` to a detached thread that writes the input,
// collects both output streams and reaps the child. Returns its outcome,
// its wait error, or nothing when `limit` passed first.
std::optional<Result<process::Output>> wait_child_output(process::Child child, std::string input,
                                                         std::chrono::seconds limit);

}  // namespace orv::llm
