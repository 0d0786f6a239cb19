// The visual MCP inspector: a development web server started with `npm dev`
// in the install's `inspector` folder and left running after the verb that
// started it, its output in `.orv/logs/inspector.log`; the free-port search
// of the inspector's range; and the clean-up that ends the inspector this
// system started, and nothing else.
//
// Each started process is recorded in `.orv/inspector.pid`, one line of its
// pid and its start time (the kernel's clock ticks since boot, from /proc)
// per inspector still running; the clean-up ends each recorded process tree
// only while /proc still shows the same start time, so a recycled pid never
// takes down an unrelated program. Ports are only
// probed, never freed by killing what holds them.
//
// Runs on the calling thread; nothing is shared between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "inspector_launch/config.h"
#include "util/error.h"

namespace orv::inspector_launch {

// Where the visual inspector runs and what it leaves behind.
struct InspectorHome {
  std::filesystem::path install_root;  // holds the `inspector` folder
  std::filesystem::path state_dir;     // the project's `.orv`
};

// The first port of 6274–6280 on which a listener on 127.0.0.1 opens
// (closed again at once), or "No available ports in range 6274-6280".
Result<std::uint16_t> free_port();

// Starts `npm dev` (with "--port N" when a port is given) in
// `<install_root>/inspector`, FORCE_COLOR=0 and PORT=<port, else 3000>, in a
// process group of its own, standard output and error appended to the log.
// Still running after 2 s: added to the pid file (beside the earlier
// inspectors that still run), success. Ended with
// exit code 0: success. Any other end: "Lodestar Inspector failed to start
// for server: {name}".
Status start_for_server(const InspectorConfig& config, std::string_view server_name, std::optional<std::uint16_t> port,
                        const InspectorHome& home);

// cleanup, the port search, then start_for_server on the port found.
Status restart(const InspectorConfig& config, std::string_view server_name, const InspectorHome& home);

// Ends each recorded inspector's process tree whose start time still
// matches, removes the pid file and waits 500 ms. Never fails.
void cleanup(const InspectorHome& home);

// The start time of a running process in clock ticks since boot (field 22
// of /proc/<pid>/stat); nothing when it cannot be read.
std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid);

}  // namespace orv::inspector_launch
