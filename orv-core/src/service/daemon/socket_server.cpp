// What the daemon does with a request line on its socket; see
// socket_server.h.
#include "daemon/socket_server.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daemon/dispatcher.h"
#include "daemon/kept_threads.h"
#include "daemon/search_command.h"
#include "daemon_link/line_protocol.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

using Clock = std::chrono::steady_clock;

void log_line(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

// A request line taken apart: its command name, and either the reply it
// has already (a line that is no JSON, a brand-mode refusal) or the value
// to dispatch.
struct Request {
  std::string cmd;
  nlohmann::json value;
  std::optional<nlohmann::json> reply;
};

Request take_apart(std::string_view line) {
  Request r;
  auto parsed = daemon_link::parse_request(line);
  if (!parsed) {
    r.cmd = daemon_link::kUnparseable;
    // The parser quotes the bytes it last read, which may end inside a
    // character; the reply must still be valid UTF-8 to be written at all.
    r.reply = daemon_link::failure_reply(util::to_valid_utf8(parsed.error().message()));
    return r;
  }
  r.cmd = daemon_link::command_name(*parsed);
  r.reply = brand_refusal(r.cmd, *parsed);
  r.value = std::move(*parsed);
  return r;
}

// The request's reply line, dispatching it when it has no reply yet.
Result<std::string> reply_line(Request& r, int fd, const StatePtr& state) {
  if (r.reply) return daemon_link::encode_reply(*r.reply);
  auto started = Clock::now();
  Result<std::string> line = [&] {
    ClientConnection client(fd);  // lets a long command notice the client leave
    return dispatch_line(r.value, r.cmd, state);
  }();
  if (auto slow = slow_command_line(r.cmd, Clock::now() - started)) log_line(*slow);
  return line;
}

// Dispatches and answers a request on the calling thread.
Status answer(Request& r, int fd, const StatePtr& state) {
  auto bytes = reply_line(r, fd, state);
  if (!bytes) return fail(bytes.error());
  daemon_link::write_reply(fd, r.cmd, *bytes);
  return {};
}

// The whole exchange on a thread that may wait: the line, the command,
// the reply.
Status serve_blocking(int fd, std::chrono::milliseconds read_limit, const StatePtr& state) {
  auto line = line_server::read_line(fd, read_limit);
  if (!line) return fail(line.error());
  if (!*line) return {};
  Request r = take_apart(**line);
  return answer(r, fd, state);
}

class DaemonService final : public line_server::Service {
 public:
  explicit DaemonService(StatePtr state) : state_(std::move(state)) {}

  std::string_view log_prefix() const override { return "[qo daemon]"; }

  line_server::Handling take(int fd, std::string line) override {
    Request r = take_apart(line);
    if (r.reply || answers_at_once(r.cmd)) {
      auto bytes = reply_line(r, fd, state_);
      if (!bytes) {
        line_server::report(log_prefix(), fail(bytes.error()));
        return std::monostate{};
      }
      return line_server::AtOnce{std::move(*bytes), std::move(r.cmd)};
    }
    return line_server::Job([r = std::move(r), state = state_](int fd) mutable -> Status {
      return answer(r, fd, state);
    });
  }

  Status serve_blocking(int fd, std::chrono::milliseconds read_limit) override {
    return daemon::serve_blocking(fd, read_limit, state_);
  }

  void write_rest(int fd, std::string_view label, std::string_view bytes) override {
    daemon_link::write_reply(fd, label, bytes);
  }

  void run_on_thread(std::move_only_function<void()> job) override {
    run_on_kept_thread(std::move(job));
  }

 private:
  StatePtr state_;
};

}  // namespace

void accept_loop(const Listener& listener, StatePtr state) {
  line_server::accept_loop(listener, std::make_shared<DaemonService>(std::move(state)));
}

Status handle_request(int fd, const StatePtr& state) {
  return serve_blocking(fd, daemon_link::kRequestReadLimit, state);
}

}  // namespace orv::daemon
