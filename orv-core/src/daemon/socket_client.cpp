// The blocking client of the daemon's line protocol; see socket_client.h.
#include "daemon/socket_client.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "daemon/line_protocol.h"
#include "channel/socket_endpoint.h"
#include "project/project_root.h"
#include "util/env.h"
#include "util/fd.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::daemon::sock_client {
namespace {

using util::Fd;

// The number goes into the text as well as the second argument, so a message keeps it after
// context is added: EAGAIN on Linux reads "Resource temporarily unavailable (os error 11)".
Error os_error(int err) {
  return Error(fmt::format("{} (os error {})", std::system_category().message(err), err), err);
}

timeval to_timeval(std::chrono::milliseconds ms) {
  // A zero timeval would switch the socket time-out off, so zero and negative limits become 1 ms.
  // 1500 ms gives 1 s and 500000 µs.
  auto c = std::max<std::int64_t>(ms.count(), 1);
  return timeval{static_cast<time_t>(c / 1000), static_cast<suseconds_t>((c % 1000) * 1000)};
}

}  // namespace

Limits default_limits(std::string_view cmd) {
  Limits limits;
  // A flush may wait 150 s for its reply; its connect limit and the limits of other commands stay
  // at the struct's defaults.
  if (cmd == "flush") limits.reply = std::chrono::milliseconds(150000);
  return limits;
}

std::filesystem::path daemon_socket_path() {
  return project::resolve_project_root() / ".orv" / "daemon.sock";
}

// Sends `line` exactly as given over a fresh connection, so the caller supplies the closing line
// feed. The result is the reply up to and including its first line feed, or whatever arrived
// before the peer closed, which may be empty.
Result<std::string> exchange(const std::filesystem::path& socket_path, std::string_view line,
                             const Limits& limits) {
  auto endpoint = channel::socket_endpoint(socket_path);
  if (!endpoint) return fail(endpoint.error());
  sockaddr_un addr{};
  // Equality is refused too, because sun_path needs one byte for the terminating NUL: with Linux's
  // 108 bytes the longest path is 107.
  if (endpoint->native().size() >= sizeof addr.sun_path) {
    return fail(Error(fmt::format("socket path too long: {}", util::path_text(*endpoint))));
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(os_error(errno));

  // A blocking connect to a Unix socket whose backlog is full waits for
  // room up to the send time-out.
  timeval connect_limit = to_timeval(limits.connect);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &connect_limit, sizeof connect_limit);
  addr.sun_family = AF_UNIX;
  // The terminator is not copied; it comes from the zeroed `addr` and the spare byte kept by the
  // length check.
  std::memcpy(addr.sun_path, endpoint->c_str(), endpoint->native().size());
  while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    // Names the path the caller asked for, which may differ from the endpoint actually tried.
    return fail(
        os_error(errno).context(fmt::format("connecting to {}", util::path_text(socket_path))));
  }

  using clock = std::chrono::steady_clock;
  // The clock starts once connected, so time spent sending is taken from the time left for the
  // reply.
  const auto deadline = clock::now() + limits.reply;
  // The connect limit is still set on the socket and would otherwise cut off a slow send.
  timeval reply_limit = to_timeval(limits.reply);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &reply_limit, sizeof reply_limit);
  std::size_t done = 0;
  while (done < line.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // process. A send may accept only part of the line, hence the running `done`.
    ssize_t n = ::send(fd.get(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) return fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }

  std::string reply;
  char buf[kReadBufferBytes];
  for (;;) {
    // Rounded up so that a remaining 0.4 ms polls for 1 ms rather than counting as expired. The
    // check below also keeps a negative value, which means an endless wait, away from poll.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) {
      return fail(fmt::format("the daemon did not answer within {} ms", limits.reply.count()));
    }
    pollfd p{fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(os_error(errno));
    // An expired poll goes back to the top, where the deadline check words the error.
    if (ready == 0) continue;
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) break;
    const void* lf = std::memchr(buf, '\n', static_cast<std::size_t>(n));
    // Bytes behind the line feed are dropped: for "ab\ncd" n is 5 and take is 3.
    std::size_t take = lf ? static_cast<const char*>(lf) - buf + 1 : static_cast<std::size_t>(n);
    reply.append(buf, take);
    if (lf) break;
  }
  return reply;
}

// Only a boolean true in "ok" counts as success; 1 or "true" does not. Success without "data"
// gives null, and a failure without a string "error", or a reply that is not an object, gives
// "unknown error".
Result<nlohmann::json> read_reply(std::string_view line) {
  auto value = util::parse_json(util::trim(line));
  if (!value) return fail(value.error());
  if (value->is_object()) {
    auto ok = value->find("ok");
    if (ok != value->end() && ok->is_boolean() && ok->get<bool>()) {
      auto data = value->find("data");
      return data == value->end() ? nlohmann::json(nullptr) : *data;
    }
    auto error = value->find("error");
    if (error != value->end() && error->is_string()) return fail(error->get<std::string>());
  }
  return fail("unknown error");
}

// Failures to encode, to reach the daemon and to read the reply, and errors the daemon reports,
// all come back as the same kind of failed Result. Limits passed in replace the command's defaults
// as a whole.
Result<nlohmann::json> request(std::string_view cmd, const nlohmann::json& payload,
                               std::optional<Limits> limits) {
  nlohmann::json req{{"cmd", std::string(cmd)}, {"payload", payload}};
  auto line = encode_reply(req);
  if (!line) return fail(line.error());
  auto reply = exchange(daemon_socket_path(), *line, limits.value_or(default_limits(cmd)));
  if (!reply) return fail(reply.error());
  return read_reply(*reply);
}

Result<std::string> request_raw(std::string_view cmd, std::string_view hook_text,
                                std::optional<Limits> limits) {
  nlohmann::json req{{"cmd", std::string(cmd)}};
  // Without hook text the "payload" key is left out altogether. The text is made valid UTF-8
  // because nlohmann's dump throws on invalid bytes by default.
  if (!hook_text.empty()) {
    // Carried as a string, not parsed: the daemon reads the hook's event.
    req["payload"] = nlohmann::json{{"hook_json", util::to_valid_utf8(hook_text)}};
  }
  auto line = encode_reply(req);
  if (!line) return fail(line.error());
  auto reply = exchange(daemon_socket_path(), *line, limits.value_or(default_limits(cmd)));
  if (!reply) return fail(reply.error());
  auto data = read_reply(*reply);
  if (!data) return fail(data.error());
  // Compact JSON text again, so a string result keeps its quotes and missing data reads "null".
  return data->dump();
}

}  // namespace orv::daemon::sock_client
