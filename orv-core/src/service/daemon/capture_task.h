// The daemon's passive IDE capture task: when the person switches it on
// ("capture.ide.enabled" in orv-core.db's metadata, or
// ORV_CAPTURE_IDE_ENABLED), one capture pass over the configured assistant
// stores every interval, its outcome recorded in "capture.ide.last_run",
// "capture.ide.last_new_turns" and "capture.ide.last_error".
//
// A long task: it never ends by itself. Off, it reads its switch every 60
// seconds; the first time it is on it waits 90 seconds more (a warm-up that
// is never repeated), then runs, sleeping the interval after each run. The
// settings are read afresh every round from the core file by path, so a
// stored change takes effect without a restart. Runs on its own thread; the
// clock is a parameter so tests drive it without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "agents/target.h"
#include "daemon/task_frame.h"

namespace orv::daemon {

inline constexpr std::chrono::seconds kIdeCaptureOffPoll{60};
inline constexpr std::chrono::seconds kIdeCaptureWarmUp{90};

// The hosts a "capture.ide.sources" value names: those of
// agents::parse_target, Cursor alone for anything else (a list included).
std::vector<agents::AgentTarget> ide_capture_hosts(std::optional<std::string_view> value);

// The pause after a run: the value's number of seconds, 900 when it is
// missing, unreadable or below 60.
std::chrono::seconds ide_capture_interval(std::optional<std::string_view> value);

// The look-back hours of the Claude Code transcripts: 48 unless the value
// reads as a number.
std::uint64_t ide_capture_since_hours(std::optional<std::string_view> value);

// Runs for the life of the process (returns only when `clock` ends it),
// capturing into <root>/MCP-servers/orv-console/gateway.db with at most 300
// turns per store and run.
void ide_capture_task(const std::filesystem::path& root,
                      const TaskClock& clock = real_task_clock());

}  // namespace orv::daemon
