// Detached start and stop of the project's worker; see worker_lifecycle.h.
#include "cli/worker_lifecycle.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>

#include "channel/line_exchange.h"
#include "daemon/detached_launch.h"
#include "daemon/lifecycle.h"
#include "project/state_folder.h"
#include "util/fd.h"
#include "util/text.h"

namespace orv::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether a worker takes a connection on `socket_path` now (one
// non-blocking attempt; the connection is closed at once).
bool worker_listening(const fs::path& socket_path) {
  struct stat st {};
  if (::lstat(socket_path.c_str(), &st) != 0) return false;
  auto connected = channel::connect_line_socket(socket_path, 0ms);
  if (!connected) return false;
  const util::Fd closed(*connected);
  return true;
}

}  // namespace

Status worker_start_detached(const fs::path& root) {
  const fs::path dot_orv = root / ".orv";
  if (auto ec = project::create_state_folder(root))
    return fail(Error(ec.message()).context(fmt::format("creating {}", util::path_text(dot_orv))));
  if (worker_listening(dot_orv / "worker.sock")) return {};
  auto exe = daemon::own_executable();
  if (!exe) return fail(exe.error().context("cannot find own binary"));
  if (auto started = daemon::launch_detached(*exe, {"worker", "start"}, root,
                                             "ORV_WORKER_SOCKET_SEARCH=1");
      !started)
    return fail(started.error().context("failed to spawn worker"));
  return {};
}

Status worker_stop(const fs::path& root) {
  return daemon::stop_by_pid_file(root, "worker", {.grace = 5s});
}

}  // namespace orv::cli
