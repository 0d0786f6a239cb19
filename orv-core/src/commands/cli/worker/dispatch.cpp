// The worker's request dispatcher; see dispatch.h.
#include "cli/worker/dispatch.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>

#include "cli/worker/command_set.h"
#include "cli/worker/replies.h"
#include "connection_pool/pool.h"
#include "daemon/kept_threads.h"
#include "daemon_link/line_protocol.h"
#include "util/exception_text.h"
#include "util/json_instances.h"
#include "worker/limits.h"

namespace orv::worker {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPrefix = "[qo worker]";

// The result is dropped on purpose, as there is nowhere to report a failed log write; the negation
// before the cast quiets the compiler's unused-result warning.
void log_line(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

// Writes the whole line; a client that has gone is no news.
void write_all(int fd, std::string_view bytes) {
  // A send may take part of the bytes, so the loop goes on with the rest and retries after a
  // signal. MSG_NOSIGNAL turns a closed client into an error return, where SIGPIPE would by
  // default end the worker.
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A member of an object `args` when it is a string, else "-".
std::string named(const json* args, const char* key) {
  // An empty string is returned as it is and not as "-", which is why the timeout path below tests
  // for both.
  if (args == nullptr || !args->is_object()) return "-";
  auto it = args->find(key);
  return it != args->end() && it->is_string() ? it->get<std::string>() : "-";
}

// Lower-case hexadecimal, mixing the process id with a clock reading.
std::string request_id() {
  const auto reading = static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count());
  // The unsigned product wraps, which is harmless here. The id is padded to 16 digits, so taking
  // its first eight for the log is always in range.
  const std::uint64_t id = static_cast<std::uint64_t>(::getpid()) ^ (reading * 0x9E3779B9ull);
  return fmt::format("{:016x}", id);
}

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the command thread hands back, kept alive by whichever of the
// thread and the dispatcher ends last.
struct Outcome {
  // The mutex guards all the fields after it. Either reply is set or failure tells why it is not,
  // and readers must wait for done before looking at them.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<json> reply;
  std::string failure;
};

json task_failed_reply(std::string_view text) {
  json reply = json::object();
  reply["code"] = 1;
  reply["error"] = fmt::format("dispatch task failed: {}", text);
  reply["ok"] = false;
  reply["stderr"] = "dispatch task failed";
  reply["stdout"] = "";
  return reply;
}

json timeout_reply(long long limit_ms, std::string_view verb, std::string_view server,
                   std::string_view tool) {
  json reply = json::object();
  reply["code"] = 124;
  reply["error"] = fmt::format("worker dispatch timeout after {}ms (cmd={}, server={}, tool={})",
                               limit_ms, verb, server, tool);
  reply["ok"] = false;
  reply["stderr"] = "worker dispatch timeout";
  reply["stdout"] = "";
  return reply;
}

// The result points into the request and is valid only as long as that lives. A member holding
// JSON null is returned as a value; the argument readers then treat it as absent.
const json* args_of(const json& request) {
  if (!request.is_object()) return nullptr;
  auto it = request.find("args");
  return it == request.end() ? nullptr : &*it;
}

}  // namespace

// Runs the verb on another thread and waits up to the limit. Three things can come back: the
// verb's reply, a task failure when the thread could not start or threw, or the timeout reply.
// After a timeout the thread is not joined and may still be running.
json answer_request(const json& request, const WorkerContextPtr& ctx,
                    std::chrono::milliseconds limit) {
  const std::string verb = daemon_link::command_name(request);
  // The arguments are copied because the command thread can outlive the caller's request after a
  // timeout. args_ptr must not be used once args has been moved into the job below.
  std::optional<json> args;
  if (const json* given = args_of(request)) args = *given;
  const json* args_ptr = args ? &*args : nullptr;
  const std::string server = named(args_ptr, "server");
  const std::string tool = named(args_ptr, "tool");
  const auto start = Clock::now();
  const std::string id = request_id();

  auto outcome = std::make_shared<Outcome>();
  std::stop_source stop;
  try {
    // Everything is captured by value or shared pointer, with nothing borrowed from this stack
    // frame, since the function may return before the job ends.
    daemon::run_on_kept_thread([outcome, ctx, verb, args = std::move(args), token = stop.get_token()] {
      std::optional<json> reply;
      std::string failure;
      try {
        reply = handle_command(verb, args ? &*args : nullptr, *ctx, token);
      } catch (...) {
        // An exception that got out of this thread would terminate the process. Here it leaves
        // reply empty, and the dispatcher answers with the failure text.
        failure = util::exception_message(std::current_exception());
      }
      std::lock_guard lock(outcome->mu);
      outcome->reply = std::move(reply);
      outcome->failure = std::move(failure);
      outcome->done = true;
      outcome->cv.notify_all();
    });
  } catch (const std::system_error& e) {
    // Starting the thread failed, so no job will ever set done; answering now avoids waiting out
    // the whole limit.
    return task_failed_reply(e.what());
  }

  // A limit past a century is no limit, and would overflow the clock.
  const auto wait = std::min<std::chrono::milliseconds>(limit, std::chrono::hours(24 * 365 * 100));
  std::unique_lock lock(outcome->mu);
  // The predicate covers a job that finished before the wait began as well as spurious wake-ups.
  if (outcome->cv.wait_for(lock, wait, [&] { return outcome->done; })) {
    if (!outcome->reply) return task_failed_reply(outcome->failure);
    if (verb == "brain") {
      log_line(fmt::format(
          "[brain-diag] id={} src=worker q=\u2026 total_ms={} cancelled=false reason=\u2014\n",
          id.substr(0, 8), ms_since(start)));
    }
    return std::move(*outcome->reply);
  }
  // Released before the stop and the logging, because the command thread needs this mutex to store
  // its late result and finish.
  lock.unlock();
  // The command's thread learns of the stop at its next wait; what it
  // answers after this is dropped.
  stop.request_stop();
  log_line(fmt::format("{} DISPATCH TIMEOUT cmd={} server={} tool={} after {}ms (deadline={}ms) "
                       "\u2014 aborting\n",
                       kPrefix, verb, server, tool, ms_since(start), limit.count()));
  if (verb == "brain") {
    log_line(fmt::format("[brain-diag] id={} src=worker total_ms={} cancelled=true reason=deadline\n",
                         id.substr(0, 8), ms_since(start)));
  }
  // A tool call that ran out of time may still be using the server's connection, so that one is
  // dropped from the pool. Without a named server, or without a pool, there is nothing to drop.
  if (verb == "tool" && !server.empty() && server != "-" && ctx->pool) {
    ctx->pool->remove_connection(server);
  }
  return timeout_reply(limit.count(), verb, server, tool);
}

namespace {

// The time limit is worked out per request from its verb and args, so a caller does not choose it.
void answer_parsed(int fd, const json& request, const WorkerContextPtr& ctx) {
  write_all(fd, reply_line(answer_request(
                    request, ctx, dispatch_limit(daemon_link::command_name(request), args_of(request)))));
}

class WorkerService final : public line_server::Service {
 public:
  explicit WorkerService(WorkerContextPtr ctx) : ctx_(std::move(ctx)) {}
  std::string_view log_prefix() const override { return kPrefix; }
  // A line ends in one of three ways: a parse failure or an instant verb is answered at once, and
  // the rest becomes a job for another thread. Running a slow verb here would hold up the loop for
  // all other clients.
  line_server::Handling take(int, std::string line) override {
    // What never waits is answered on the loop that read it.
    auto request = daemon_link::parse_request(line);
    if (!request) return line_server::AtOnce{reply_line(refusal(request.error().message())), "-"};
    const std::string verb = daemon_link::command_name(*request);
    if (answers_at_once(verb))
      return line_server::AtOnce{reply_line(handle_command(verb, args_of(*request), *ctx_, {})), verb};
    // The job owns the parsed request and a share of the context, so it does not depend on the
    // input line or on this call still being there when it runs.
    return line_server::Job([request = *std::move(request), ctx = ctx_](int fd) -> Status {
      answer_parsed(fd, request, ctx);
      return {};
    });
  }
  void run_on_thread(std::move_only_function<void()> job) override {
    daemon::run_on_kept_thread(std::move(job));
  }
  // A read error goes back to the caller, while a read that yields no line is a success with
  // nothing to answer.
  Status serve_blocking(int fd, std::chrono::milliseconds read_limit) override {
    auto line = line_server::read_line(fd, read_limit);
    if (!line) return fail(line.error());
    if (*line) dispatch_line(fd, **line, ctx_);
    return {};
  }

 private:
  WorkerContextPtr ctx_;
};

}  // namespace

// Reads and answers on the calling thread. It returns nothing, so unlike serve_blocking it logs a
// read error itself; the client gets no reply in that case.
void dispatch(int fd, const WorkerContextPtr& ctx, std::chrono::milliseconds read_limit) {
  auto line = line_server::read_line(fd, read_limit);
  if (!line) return line_server::report(kPrefix, fail(line.error()));
  if (*line) dispatch_line(fd, **line, ctx);
}

// A line that does not parse still gets a refusal with the parser's message, so the client is not
// left waiting for an answer.
void dispatch_line(int fd, std::string_view line, const WorkerContextPtr& ctx) {
  auto request = daemon_link::parse_request(line);
  if (!request) return write_all(fd, reply_line(refusal(request.error().message())));
  answer_parsed(fd, *request, ctx);
}

line_server::ServicePtr worker_service(WorkerContextPtr ctx) {
  return std::make_shared<WorkerService>(std::move(ctx));
}

}  // namespace orv::worker
