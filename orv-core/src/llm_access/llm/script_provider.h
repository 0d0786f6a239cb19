// The script provider ("script"): the command of `extraction.script.command`
// run with `sh -c`, handed {"prompt":…,"system":…} on standard input; its
// standard output is the reply. Safe from many threads.
#pragma once

#include "llm/llm_complete.h"

namespace orv::llm {

// Runs the configured command and waits `request.timeout_secs` for it. A
// command that exits with a status other than 0 fails with "script exited
// with status {}: {}" (the first line of its standard error, else of its
// output).
Reply script_complete(const MemoryConfig& config, const ProviderRequest& request);

}  // namespace orv::llm
