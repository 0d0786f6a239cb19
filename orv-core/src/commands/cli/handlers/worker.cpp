// Handler of `worker`: the worker in the foreground, its detached start,
// ensure and stop, and `worker send`, one raw request whose reply is
// mirrored as it came.
#include "cli/commands/server_memory.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>

#include "cli/dispatch.h"
#include "cli/worker/run.h"
#include "cli/worker_lifecycle.h"
#include "daemon/worker_ensure.h"
#include "project/output.h"
#include "worker/client.h"

namespace orv::cli::cmd {
namespace {

namespace fs = std::filesystem;

// The worker's texts unchanged, nothing added, and its code as the exit
// code; a request that fails prints only its error.
[[noreturn]] void send(const worker_cmd::Send& command, const fs::path& root) {
  auto reply = worker::send_request(root, command.json);
  project::flush_stdout();
  if (!reply) {
    project::print_error_text(reply.error().chain() + "\n");
    std::exit(1);
  }
  project::print_text(reply->stdout_text);
  project::flush_stdout();
  project::print_error_text(reply->stderr_text);
  std::exit(reply->code);
}

}  // namespace

orv::Status handle(const Worker& command, DispatchContext& context) {
  const fs::path root = context.root.path;
  return command.command.visit([&](const auto& sub) -> Status {
    using T = std::decay_t<decltype(sub)>;
    if constexpr (std::is_same_v<T, worker_cmd::Start>)
      return sub.background ? worker_start_detached(root) : worker::run(root);
    else if constexpr (std::is_same_v<T, worker_cmd::Ensure>)
      return daemon::worker_ensure(root);
    else if constexpr (std::is_same_v<T, worker_cmd::Stop>)
      return worker_stop(root);
    else
      send(sub, root);
  });
}

}  // namespace orv::cli::cmd
