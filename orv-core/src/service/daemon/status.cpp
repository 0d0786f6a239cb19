// The status report of the daemon; see status.h.
#include "daemon/status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>

#include "daemon_link/line_protocol.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

// What the kernel shows for an executable unlinked since it was started.
constexpr std::string_view kDeletedSuffix = " (deleted)";

}  // namespace

StatusFacts gather_status_facts(const DaemonState& state) {
  StatusFacts facts;
  facts.pid = static_cast<std::uint32_t>(::getpid());
  facts.uptime_secs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::steady_clock::now() - state.started)
                                     .count());
  auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  if (wall >= 0) facts.wall_secs = wall;
  if (state.initial_sync.running.load())
    facts.initial_sync = StatusFacts::Sync{state.initial_sync.files_done.load(),
                                           state.initial_sync.files_total.load()};

  // The path is read once: `status` is the daemon's cheapest and most
  // frequent request. A rebuild or an update usually puts a new file in place
  // of the running one, which the kernel then shows as deleted; the file now
  // at that path is the one whose age tells whether this daemon is stale.
  static const std::optional<std::string> own_path = []() -> std::optional<std::string> {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    std::string text = exe.native();
    if (text.ends_with(kDeletedSuffix)) text.resize(text.size() - kDeletedSuffix.size());
    return text;
  }();
  if (!own_path) return facts;
  const std::string& text = *own_path;
  facts.exe_path = util::to_valid_utf8(text);
  struct stat st {};
  if (::stat(text.c_str(), &st) == 0)
    facts.exe_mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return facts;
}

nlohmann::json status_data(const StatusFacts& facts) {
  std::int64_t started_at = 0;
  if (facts.wall_secs && *facts.wall_secs >= 0 &&
      static_cast<std::uint64_t>(*facts.wall_secs) >= facts.uptime_secs) {
    started_at = *facts.wall_secs - static_cast<std::int64_t>(facts.uptime_secs);
  }
  nlohmann::json data = nlohmann::json::object();
  data["pid"] = facts.pid;
  data["uptime_secs"] = facts.uptime_secs;
  data["started_at"] = started_at;
  data["version"] = ORV_VERSION;
  data["build_profile"] = "release";
  data["exe_path"] = facts.exe_path ? nlohmann::json(*facts.exe_path) : nlohmann::json(nullptr);
  data["exe_mtime"] = facts.exe_mtime ? nlohmann::json(*facts.exe_mtime) : nlohmann::json(nullptr);
  data["stale_binary"] = facts.exe_mtime.has_value() && started_at < *facts.exe_mtime;
  data["syncing"] = facts.initial_sync.has_value();
  if (facts.initial_sync)
    data["initial_sync"] = {{"files_done", facts.initial_sync->files_done},
                            {"files_total", facts.initial_sync->files_total}};
  return data;
}

nlohmann::json handle_status(DaemonState& state) {
  return daemon_link::success_reply(status_data(gather_status_facts(state)));
}

}  // namespace orv::daemon
