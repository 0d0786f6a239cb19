// `service status`: what of the local stack runs now, read from the pid
// files, /proc (this user's processes only) and the health endpoints.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "process/proc_stat.h"
#include "project/gateway_port.h"
#include "project/output.h"
#include "runtime_status/daemon_query.h"
#include "service_control/service.h"
#include "service_control/surfaces.h"

namespace orv::service {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::milliseconds kGatewayProbe{800};
constexpr std::chrono::milliseconds kSurfaceProbe{1500};

// A pid names a live process of ours when /proc lists it, not as a zombie,
// and it belongs to this user. Pids 0 and 1 are never a piece of the stack.
bool live_and_ours(std::int32_t pid) {
  if (pid <= 1) return false;
  const auto id = static_cast<std::uint32_t>(pid);
  return process::process_running(id) && process::owner_of(id) == static_cast<std::uint32_t>(::geteuid());
}

std::string relative_text(const fs::path& root, const fs::path& path) {
  return path.lexically_relative(root).generic_string();
}

// "daemon: running (pid 12)", "daemon: not running", or, for a pid file
// whose process has gone, "daemon: not running (stale pid file .orv/daemon.pid
// names pid 12)".
void report_long_lived(const fs::path& root, std::string_view role) {
  const fs::path pid_file = root / ".orv" / fmt::format("{}.pid", role);
  const auto pid = read_pid_file(pid_file);
  if (!pid) {
    project::print_line(fmt::format("{}: not running", role));
  } else if (live_and_ours(*pid)) {
    project::print_line(fmt::format("{}: running (pid {})", role, *pid));
  } else {
    project::print_line(fmt::format("{}: not running (stale pid file {} names pid {})", role,
                                    relative_text(root, pid_file), *pid));
  }
}

// For the detached pieces the health endpoint tells whether they run; a pid
// file left by one that has gone is named under its line.
void note_stale_pid_file(const fs::path& root, std::string_view label, const fs::path& pid_file) {
  const auto pid = read_pid_file(pid_file);
  if (pid && !live_and_ours(*pid))
    project::print_line(fmt::format("  {}: stale pid file {} names pid {}, which is not running", label,
                                    relative_text(root, pid_file), *pid));
}

// The daemon's own runtime report, when it answers with one: its verdict.
bool report_from_daemon(const fs::path& root) {
  const auto document = runtime_status::query_daemon(root / ".orv" / "daemon.sock");
  if (!document) return false;
  std::string overall = "unknown";
  if (document->is_object()) {
    const auto it = document->find("overall");
    if (it != document->end() && it->is_string()) overall = it->get<std::string>();
  }
  project::print_line(fmt::format("runtime status (from the daemon): {}", overall));
  return true;
}

}  // namespace

Status status(const fs::path& project_root) {
  report_long_lived(project_root, "daemon");
  report_long_lived(project_root, "worker");

  // The daemon's report covers the gateway; without it the gateway is
  // probed here.
  if (!report_from_daemon(project_root)) {
    const std::uint16_t port = project::gateway_web_port(project_root);
    const bool up = probe_health(port, "/health", kGatewayProbe).has_value();
    project::print_line(fmt::format("gateway (:{}): {}", port, up ? "up" : "down"));
  }
  note_stale_pid_file(project_root, "gateway", project_root / ".orv" / "run" / "gateway.pid");

  for (const AuxSurface& surface : aux_surfaces(project_root)) {
    std::error_code ec;
    if (!fs::is_regular_file(surface.script, ec)) continue;
    const auto body = probe_health(surface.port, surface.health_path, kSurfaceProbe);
    const bool up = body && body->find(surface.marker) != std::string::npos;
    project::print_line(fmt::format("{} (:{}): {}", surface.label, surface.port, up ? "up" : "down"));
    note_stale_pid_file(project_root, surface.label, surface.pid_file);
  }
  return {};
}

}  // namespace orv::service
