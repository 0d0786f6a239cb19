// The stuck-process reaper: ends `orv-core brain ...` processes of this
// user and this project that have run for two minutes or more, and the
// `bash ./qo ...` shell of this project that started one. Processes are
// found through /proc, each gets SIGTERM and, when it outlives a short
// grace, SIGKILL. A process of another user or another project is never
// signalled. Runs on a blocking thread and takes no locks; a process that
// ends by itself meanwhile is passed over.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::daemon {

// Process ids, one per line (trimmed, decimal, an optional "+"); lines that
// do not parse are skipped.
std::vector<std::uint32_t> parse_pid_lines(std::string_view text);

// Seconds of an elapsed-time text "[[days-]hours:]minutes:seconds"; a form
// with other than two or three clock pieces counts as 0.
std::uint64_t parse_etime(std::string_view etime);

// What one pass reaps, and the seams its tests turn.
struct ReaperOptions {
  // The project whose processes may be ended: a process belongs to it when
  // its working folder is the root or below it, or its ORV_PROJECT_PATH
  // names the root.
  std::filesystem::path root;
  // Only processes whose real user is this one.
  uid_t uid = 0;
  // Seconds since boot, against which process start times are measured.
  std::function<double()> uptime_secs;
  // How long a process has after SIGTERM before it gets SIGKILL.
  std::chrono::milliseconds grace{3000};
};

// The options for `root` with this process's user, the system's uptime and
// the usual grace.
ReaperOptions reaper_options(const std::filesystem::path& root);

// One pass; returns how many brain processes it reaped, after logging each
// ("[qo reaper] killing stuck brain process pid={} (running {}s, ppid={}):
// {}", "[qo reaper] killing parent shell pid={}") and, when any, the total.
std::size_t reap_stuck_brains(const ReaperOptions& options);

}  // namespace orv::daemon
