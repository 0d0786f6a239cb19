// The basic inspector probe of one registered server, as `status --detailed`
// and `inspect <name> cli` print it: the MCP inspector's command-line mode
// run once per method (tools/list, prompts/list, resources/list) against
// the inspector launcher's configuration written from orv-core.db (0600,
// removed before the call returns), each run timed and bounded by
// ORV_INSPECTOR_TIMEOUT_SECS (inspector_launch/probe.h). Runs on the
// caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::servers {

struct ProbeMethodResult {
  std::string method;
  bool success = false;
  std::uint64_t response_time_ms = 0;
};

// "  ✅ tools/list (12ms)", or "❌" for a failed method.
std::string probe_method_line(const ProbeMethodResult& result);

// Runs the three methods of the basic probe in order. Fails when the
// configuration cannot be written (a server's stored arguments that are not
// a JSON array of texts, a file error) or when the inspector cannot be
// started at all (`npx` missing); a method that fails or times out is a
// result, not an error.
Result<std::vector<ProbeMethodResult>> run_basic_probe(db::Database& db, std::string_view name);

// Runs the basic probe and prints one probe_method_line per method on
// standard output, or "  ⚠️  Test failed: {error}" when the inspector could
// not run. Fails only when the configuration cannot be built.
Status print_basic_probe(db::Database& db, std::string_view name);

}  // namespace orv::cli::servers
