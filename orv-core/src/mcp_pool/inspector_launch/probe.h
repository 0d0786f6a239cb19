// Probes through the MCP inspector's command-line mode: one `npx` run of the
// inspector per MCP method against a configured server, judged by its exit
// code and timed, and one run against a command line that is not
// registered.
//
// Every run is bounded: it gets inspector_timeout(), after which the run's
// whole process tree is killed and the method counts as failed. The runs
// happen one after another on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::inspector_launch {

struct InspectorMethodResult {
  std::string method;
  bool success = false;  // the inspector ended with exit code 0 in time
  std::uint64_t response_time_ms = 0;
  std::optional<std::string> error;  // always empty in probe results
};

struct InspectorProbeReport {
  std::uint64_t total_time_ms = 0;
  std::vector<InspectorMethodResult> results;  // in probe order
  // Every tools/list result succeeded; with no tools/list result, every
  // result succeeded. Optional methods never fail a probe.
  bool success = false;
};

struct InspectorCliResult {
  bool success = false;
  std::optional<std::string> error;  // the inspector's standard error when it failed
  std::uint64_t tools = 0;
  std::uint64_t prompts = 0;
  std::uint64_t resources = 0;
};

// How long one inspector run may take: ORV_INSPECTOR_TIMEOUT_SECS (a whole
// number of seconds above 0), else 60 s. Read afresh at every call.
std::chrono::seconds inspector_timeout();

// The methods of a probe mode: "basic" and "full" tools/list, prompts/list,
// resources/list; "performance" tools/list. Nothing for any other text
// (compared case-sensitively).
std::optional<std::vector<std::string>> probe_methods(std::string_view mode);

// One run of `npx @modelcontextprotocol/inspector --cli --config <path>
// --server <name> --method <method>`; whether it ended with exit code 0
// within the limit. Fails only when npx cannot be started.
Result<bool> config_command(const std::string& config_path, std::string_view server_name, std::string_view method);

// The methods of `mode`, one config_command each, timed. An unknown mode
// fails with "Unknown test type: {mode}" before anything runs; a run that
// cannot start fails the whole probe.
Result<InspectorProbeReport> probe_server(const std::string& config_path, std::string_view server_name,
                                          std::string_view mode);

// One run of `npx @modelcontextprotocol/inspector --cli --command <command>
// --args <args joined by spaces> --method tools/list`. Exit code 0 is
// success; otherwise the error is its standard error (invalid UTF-8
// replaced), or a line naming the limit when it was killed. Fails only when
// npx cannot be started.
Result<InspectorCliResult> cli_command(std::string_view command, const std::vector<std::string>& args);

}  // namespace orv::inspector_launch
