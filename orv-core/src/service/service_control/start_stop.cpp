// `service start` / `stop` / `start-aux` / `stop-aux`, and the child verbs
// and the daemon and worker stops they are made of.
#include <fmt/format.h>

#include <chrono>

#include "daemon/lifecycle.h"
#include "process/spawn.h"
#include "project/gateway_port.h"
#include "project/output.h"
#include "service_control/service.h"
#include "service_control/surfaces.h"
#include "util/env.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A non-zero signal number takes precedence, and the exit code is reported only when no signal
// ended the child.
std::string status_text(const process::ExitStatus& status) {
  return status.signal != 0 ? fmt::format("signal: {}", status.signal) : fmt::format("exit code: {}", status.code);
}

// Runs `args` on this executable in `root`, streams inherited, and waits.
// `what` names the verb in the error of a non-zero end.
Status run_verb(const fs::path& root, std::vector<std::string> args, std::string_view what, const ExtraEnv& extra) {
  // The child writes to the same streams, so lines still buffered here must go out first to keep
  // the output in order.
  project::flush_stdout();
  const auto own = daemon::own_executable();
  process::SpawnOptions options;
  // When the path of this executable cannot be found, the bare name is used as the program.
  options.argv.push_back(own ? own->string() : std::string("orv-core"));
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = root;
  options.env.push_back({"ORV_PROJECT_PATH", root.string()});
  options.env.insert(options.env.end(), extra.begin(), extra.end());
  options.register_child = true;
  auto child = process::spawn(options);
  if (!child) return fail(child.error());
  auto status = child->wait();
  if (!status) return fail(status.error());
  // A migrate that ends with code 1 reads "migrate exited exit code: 1".
  if (!status->success()) return fail(fmt::format("{} exited {}", what, status_text(*status)));
  return {};
}

bool no_browser_flag(bool given) { return given || env::is_set("ORV_NO_OPEN_BROWSER"); }

}  // namespace

Status run_migrate(const fs::path& root, const ExtraEnv& env) {
  project::print_line("[service] applying pending migrations…");
  return run_verb(root, {"migrate"}, "migrate", env);
}

Status run_daemon_ensure(const fs::path& root, const ExtraEnv& env) {
  project::print_line("[service] ensuring daemon…");
  return run_verb(root, {"daemon", "ensure"}, "daemon ensure", env);
}

Status run_worker_start(const fs::path& root, const ExtraEnv& env) {
  project::print_line("[service] starting worker…");
  return run_verb(root, {"worker", "start", "--background"}, "worker start", env);
}

void print_step_failure(std::string_view step, const Error& error) {
  project::print_line(fmt::format("[service] ❌ {}: {}", step, error.chain()));
}

// A stop that fails is printed and not returned, so that the caller can go on to the next piece.
void stop_worker(const fs::path& root) {
  project::print_line("[service] stopping worker…");
  project::flush_stdout();
  if (auto stopped = daemon::stop_by_pid_file(root, "worker", {.grace = 5s}); !stopped)
    project::print_error_text(fmt::format("[service] worker not stopped: {}\n", stopped.error().chain()));
}

void stop_daemon(const fs::path& root) {
  // Without a readable pid there is nothing to stop, and nothing is printed.
  if (!read_pid_file(root / ".orv" / "daemon.pid")) return;
  project::flush_stdout();
  if (auto stopped = daemon::daemon_stop(root); !stopped) {
    project::print_line(fmt::format("[service] ⚠️  daemon not stopped: {}", stopped.error().chain()));
    return;
  }
  project::print_line("[service] daemon stopped");
}

// Tries every piece even when an earlier one fails. Failures of the first three steps are printed
// at once and the first is kept. The gateway's error is not printed here but handed to the caller,
// and it wins over a kept one.
Status start(const fs::path& root, bool no_browser) {
  const bool quiet_browser = no_browser_flag(no_browser);
  std::optional<Error> first;
  // The outcome is an argument, so the work has already run when this body starts. The lambda only
  // records it, and the calls below therefore run in the order they are written.
  auto step = [&](std::string_view name, Status outcome) {
    if (outcome) return;
    print_step_failure(name, outcome.error());
    if (!first) first = outcome.error();
  };
  step("migrations", run_migrate(root));
  step("daemon", run_daemon_ensure(root));
  step("worker", run_worker_start(root));
  // The outcome is held back until the auxiliary surfaces have had their start, because they are
  // tried even when the gateway fails.
  Status gateway = start_gateway(root, quiet_browser);
  start_aux_surfaces(root, project::gateway_web_port(root));
  if (!gateway) return gateway;
  if (first) return fail(*first);
  return {};
}

// Takes the pieces down in the reverse of the start order, the daemon last. The helpers return no
// outcome and print their own trouble, so this reports success even when a piece could not be
// stopped.
Status stop(const fs::path& root) {
  stop_aux_surfaces(root);
  stop_gateway(root);
  stop_worker(root);
  stop_daemon(root);
  return {};
}

// Succeeds whatever happens to a surface, since start_surface prints its failures and returns
// nothing.
Status start_aux(const fs::path& root) {
  start_aux_surfaces(root, project::gateway_web_port(root));
  return {};
}

Status stop_aux(const fs::path& root) {
  stop_aux_surfaces(root);
  return {};
}

}  // namespace orv::service
