// The blocking client of the worker's line protocol; see client.h.
#include "worker/client.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "channel/socket_endpoint.h"
#include "util/fd.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::worker {
namespace {

using util::Fd;

// `kind` becomes the error's code, kWorkerUnreachable or kWorkerNoAnswer, by which a caller
// decides whether the request may be tried another way.
Error os_error(int err, int kind) {
  return Error(fmt::format("{} (os error {})", std::system_category().message(err), err), kind);
}

Error no_answer(std::string message) { return Error(std::move(message), kWorkerNoAnswer); }

// Whole seconds print bare and others with three decimals: 2000 ms gives "2", 1500 ms gives
// "1.500".
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}", limit.count() / 1000);
  return fmt::format("{:.3f}", static_cast<double>(limit.count()) / 1000.0);
}

// A missing key and a value of another type both give an empty string, so an odd field does not
// fail the whole reply.
std::string text_field(const nlohmann::json& reply, const char* key) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A code that is missing, fractional or outside the range of int becomes 1, so it cannot pass for
// the 0 of success. The parser stores non-negative integers as unsigned, hence two branches, and
// each checks the range before it narrows: 4294967296 gives 1, where a bare cast would give 0.
int code_field(const nlohmann::json& reply) {
  auto it = reply.find("code");
  if (it == reply.end() || !it->is_number_integer()) return 1;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? static_cast<int>(v) : 1;
  }
  auto v = it->get<std::int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return 1;
  return static_cast<int>(v);
}

}  // namespace

Result<WorkerReply> parse_worker_reply(std::string_view line) {
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    // Carries the parser's text alone; send_request wraps it and adds kWorkerNoAnswer.
    return fail(e.what());
  }
  WorkerReply out;
  if (reply.is_object()) {
    out.stdout_text = text_field(reply, "stdout");
    out.stderr_text = text_field(reply, "stderr");
    out.code = code_field(reply);
  }
  return out;
}

std::filesystem::path worker_socket_path(const std::filesystem::path& folder) {
  return folder / ".orv" / "worker.sock";
}

Result<WorkerReply> send_request(const std::filesystem::path& folder, std::string_view request,
                                 std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  // One deadline covers sending and receiving together. Time spent connecting counts against it,
  // though the connect itself is bounded by its own two seconds.
  const auto deadline = clock::now() + limit;
  const std::filesystem::path socket_path = worker_socket_path(folder);

  auto endpoint = channel::socket_endpoint(socket_path);
  if (!endpoint) return fail(Error(endpoint.error(), kWorkerUnreachable));
  sockaddr_un addr{};
  // The >= keeps one byte for the terminating zero: where sun_path holds 108 bytes, as on Linux, a
  // path of 107 fits and one of 108 is refused. The copy below leaves the zero out and relies on
  // addr being zeroed.
  if (endpoint->native().size() >= sizeof addr.sun_path) {
    return fail(Error(fmt::format("socket path too long: {}", util::path_text(*endpoint)), kWorkerUnreachable));
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(os_error(errno, kWorkerUnreachable));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, endpoint->c_str(), endpoint->native().size());
  // A full backlog makes a blocking connect wait; the send time-out bounds it.
  timeval connect_limit{2, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &connect_limit, sizeof connect_limit);
  // Nothing has been sent yet, so a refusal or a connect that runs into the time-out is reported
  // as unreachable.
  while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    return fail(os_error(errno, kWorkerUnreachable)
                    .context(fmt::format("connecting to {}", util::path_text(socket_path))));
  }

  // The line break marks the end of the request. One inside the text would stay there, so the
  // caller must pass a single line.
  std::string line(util::trim(request));
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that could
    // end the process. MSG_DONTWAIT makes a full buffer return at once, so the waiting is done by
    // the poll below, under the deadline.
    const ssize_t n = ::send(fd.get(), line.data() + done, line.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as expired.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) {
        return fail(no_answer(fmt::format("no answer within {} seconds", limit_text(limit))));
      }
      // The result of poll needs no check: after readiness, a time-out or a signal, the loop sends
      // again and looks at the clock if the buffer is still full.
      pollfd p{fd.get(), POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
      continue;
    }
    // Part of the line may already be with the worker: from here on a
    // failure is not "unreachable".
    if (n < 0) return fail(os_error(errno, kWorkerNoAnswer).context("sending to the worker"));
    done += static_cast<std::size_t>(n);
  }

  std::string reply;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    // Checked on each round, so a worker that sends its reply in small pieces cannot stretch the
    // exchange past the limit.
    if (left.count() <= 0) {
      return fail(no_answer(fmt::format("no answer within {} seconds", limit_text(limit))));
    }
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(os_error(errno, kWorkerNoAnswer));
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(os_error(errno, kWorkerNoAnswer).context("reading the worker's reply"));
    // A close after some text ends the reply just as a line break does; if the text was cut short,
    // parsing it fails below.
    if (n == 0) {
      if (reply.empty()) return fail(no_answer("the worker closed the connection without a reply"));
      break;
    }
    // Bytes after the line break are dropped, as the connection carries one reply: from a read of
    // 5 bytes with the break at index 2, 2 are kept.
    const void* lf = std::memchr(buf, '\n', static_cast<std::size_t>(n));
    const std::size_t take = lf ? static_cast<const char*>(lf) - buf : static_cast<std::size_t>(n);
    reply.append(buf, take);
    if (lf) break;
  }
  auto parsed = parse_worker_reply(reply);
  if (!parsed) return fail(no_answer(fmt::format("invalid worker reply: {}", parsed.error().message())));
  return parsed;
}

}  // namespace orv::worker
