// Worker ping and launch.
#include "daemon/worker_ensure.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "channel/line_exchange.h"
#include "daemon/detached_launch.h"
#include "util/text.h"


namespace orv::daemon {
namespace {

using namespace std::chrono_literals;

// The trailing line feed ends the request, since both sides of the exchange work in lines.
constexpr std::string_view kPing = "{\"cmd\":\"ping\"}\n";
// A reply line longer than this is not a worker's.
constexpr std::size_t kMaxReply = 1 << 20;

std::string os_error(int err) { return std::system_category().message(err); }

// Resolves the `/proc/self/exe` link, which Linux keeps pointed at the running program. The
// error_code overload turns a failed read into a returned error instead of an exception.
Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error(ec.message()).context("read /proc/self/exe"));
  return exe;
}

}  // namespace

std::filesystem::path worker_socket_path(const std::filesystem::path& root) {
  return root / ".orv" / "worker.sock";
}

// Maps each step at which the exchange can fail to its own wording, which is_would_block and the
// log lines then read. A `read_limit` of 0 is raised to 1 ms for the first of the two limits
// handed over, while the second stays 0.
Status worker_ping(const std::filesystem::path& root, std::chrono::milliseconds read_limit) {
  // A worker too busy to take the connection within the read limit is
  // answered like one that does not answer (EAGAIN, see is_would_block).
  auto reply = channel::exchange_line(worker_socket_path(root), kPing, std::max(read_limit, 1ms),
                                      read_limit, kMaxReply);
  if (!reply) {
    const channel::LineError& error = reply.error();
    switch (error.step) {
      case channel::LineError::Step::endpoint:
        // An endpoint error that brings its own text is reported with it. Without text it falls
        // through to the errno wording, so both kinds start with "sock_connect: ".
        if (!error.endpoint_error.empty())
          return fail(fmt::format("sock_connect: {}", error.endpoint_error));
        [[fallthrough]];
      case channel::LineError::Step::connect:
        return fail(fmt::format("sock_connect: {}", os_error(error.os_code)));
      case channel::LineError::Step::write:
        return fail(Error(os_error(error.os_code)).context("worker ping write"));
      case channel::LineError::Step::read:
        // The two flagged cases come first, because only what remains is described by `os_code`.
        if (error.timed_out)
          return fail(fmt::format("worker ping: no reply within {} ms", read_limit.count()));
        if (error.too_long) return fail("worker ping: reply line too long");
        return fail(Error(os_error(error.os_code)).context("worker ping read"));
    }
  }
  // A plain substring search, not a JSON parse: `{"stdout":"pong"}` passes wherever the word sits,
  // while a bare `pong` without quotes does not.
  if (reply->line.find("\"pong\"") != std::string::npos) return {};
  return fail(fmt::format("worker ping returned unexpected payload: {}", util::trim(reply->line)));
}

Status worker_ensure(const std::filesystem::path& root, const WorkerLaunch& launch) {
  // Any failed ping leads on to a launch, a busy worker's included, and the ping's error text is
  // dropped here. Callers that must tell busy from gone have to ping for themselves first.
  if (worker_ping(root, launch.ping_limit)) return {};
  std::filesystem::path program;
  if (launch.program) {
    program = *launch.program;
  } else {
    auto exe = own_executable();
    if (!exe) return fail(exe.error().context("cannot find own binary"));
    program = *std::move(exe);
  }
  if (auto started = launch_detached(program, {"worker", "start", "--background"}, root,
                                         "ORV_WORKER_SOCKET_SEARCH=1"); !started)
    return fail(started.error().context("failed to spawn worker"));
  return {};
}

// Searches the whole error chain, so a match is found even when context has been wrapped around
// it. The wording of worker_ping's errors therefore matters: rephrasing the system's reason there
// would change the answer here.
bool is_would_block(const std::optional<Status>& ping_outcome) {
  if (!ping_outcome || *ping_outcome) return false;
  const std::string text = ping_outcome->error().chain();
  for (std::string_view needle : {"os error 35", "Resource temporarily unavailable", "would block"})
    if (text.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace orv::daemon
