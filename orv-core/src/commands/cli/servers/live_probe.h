// The basic inspector probe of one registered server, as `status --detailed`
// and `inspect <name> cli` print it: the MCP inspector's command-line mode
// run once per method (tools/list, prompts/list, resources/list) against
// the inspector launcher's configuration written from orv-core.db, each run
// timed and bounded by ORV_INSPECTOR_TIMEOUT_SECS (inspector_launch/probe.h).
// Runs on the caller's thread.
#pragma once

#include <string_view>

namespace orv::inspector_launch {
class InspectorConfig;
}

namespace orv::cli::servers {

// Runs the basic probe against `config` and prints one line per method on
// standard output ("  ✅ tools/list (12ms)", "❌" for a failed method), or
// "  ⚠️  Test failed: {error}" when the inspector could not run at all
// (`npx` missing). A method that fails or times out is a result line.
void print_basic_probe(const inspector_launch::InspectorConfig& config, std::string_view name);

}  // namespace orv::cli::servers
