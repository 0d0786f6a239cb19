// Handler of `daemon`: the foreground daemon and its lifecycle commands
// (start --background, stop, ensure, install, uninstall).
#include "cli/commands/server_memory.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <type_traits>

#include "api_http/server.h"
#include "cli/dispatch.h"
#include "cli/servers/admin.h"
#include "daemon/http_api_hook.h"
#include "daemon/lifecycle.h"
#include "daemon/startup.h"
#include "daemon/worker_ensure.h"
#include "project/output.h"
#include "util/env.h"

namespace orv::cli::cmd {
namespace {

namespace fs = std::filesystem;

// The steps that prepare a start. Narrowing the home folder's access list
// has nothing to do on this platform; the updater's lock and staging checks
// arrive with the updater module.
void prepare_start(const fs::path& root) {
  if (root.empty()) return;
  (void)servers::switch_off_mac_only_servers(
      root, [](std::string_view line) { project::print_error_text(std::string(line) + "\n"); });
}
void prepare_ensure(const fs::path& root) { prepare_start(root); }

Status start(const daemon_cmd::Start& command, const fs::path& root) {
  prepare_start(root);
  // The workspace option stays with the foreground daemon; the background
  // start runs a plain `daemon start`.
  if (command.background) return daemon::daemon_ensure(root);
  std::optional<fs::path> workspace;
  if (command.workspace) {
    workspace = fs::path(*command.workspace);
  } else if (!root.empty() && !env::get("ORV_MEMORY_ROOT")) {
    // The run's root, not the working folder's or the home folder's
    // workspace: a daemon started below the project serves the project.
    workspace = root / ".orv" / "workspace";
  }
  // The API is served from a layer above the daemon's: hand its body in.
  daemon::set_http_api_body([](const daemon::StatePtr& state) { return api_http::serve(state); });
  return daemon::run_daemon(workspace);
}

Status ensure(const fs::path& root) {
  prepare_ensure(root);
  if (auto up = daemon::daemon_ensure(root); !up) return up;
  if (auto worker = daemon::worker_ensure(root); !worker)
    project::print_error_text(
        fmt::format("[daemon ensure] worker::ensure failed: {} (continuing \u2014 daemon is up)\n",
                    worker.error().chain()));
  return {};
}

Status install() {
  auto exe = daemon::own_executable();
  if (!exe) return fail(exe.error());
  return daemon::daemon_install();
}

}  // namespace

orv::Status handle(const Daemon& command, DispatchContext& context) {
  const fs::path root = context.root.path;
  return command.command.visit([&](const auto& sub) -> Status {
    using T = std::decay_t<decltype(sub)>;
    if constexpr (std::is_same_v<T, daemon_cmd::Start>)
      return start(sub, root);
    else if constexpr (std::is_same_v<T, daemon_cmd::Stop>)
      return daemon::daemon_stop(root);
    else if constexpr (std::is_same_v<T, daemon_cmd::Ensure>)
      return ensure(root);
    else if constexpr (std::is_same_v<T, daemon_cmd::Install>)
      return install();
    else
      return daemon::daemon_uninstall();
  });
}

}  // namespace orv::cli::cmd
