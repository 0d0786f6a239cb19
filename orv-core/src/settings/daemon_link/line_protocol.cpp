// Reading, parsing and framing of the daemon's request and reply lines; see
// line_protocol.h.
#include "daemon_link/line_protocol.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "channel/json_depth.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::daemon_link {
namespace {

// The number goes into the text and also into the error's code, so it can be compared without
// reading the message.
Error os_error(int err) {
  return Error(std::system_category().message(err) + fmt::format(" (os error {})", err), err);
}

}  // namespace

LineRead read_request_line(int fd, std::chrono::milliseconds limit, std::size_t max_bytes) {
  using clock = std::chrono::steady_clock;
  // Fixed once for the whole line: a peer that sends a byte now and then cannot stretch the wait,
  // since each pass only works out what is left.
  const auto deadline = clock::now() + limit;
  LineRead out;
  char buf[kReadBufferBytes];
  for (;;) {
    // Rounded up, so a rest of under a millisecond gives poll 1 and not 0, which would make the
    // loop spin until the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) {
      out.kind = LineRead::Kind::timed_out;
      out.line.clear();
      return out;
    }
    // What has come already is taken without a wait; only when nothing has
    // does the read wait for more, within the deadline.
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLIN, 0};
      // Readiness, a poll time-out and an interrupted poll all go round again, where the next pass
      // reads or finds the deadline gone. Any other poll failure falls through with n still
      // negative and is reported below with the errno poll left.
      if (::poll(&p, 1, static_cast<int>(left.count())) >= 0 || errno == EINTR) continue;
    } else if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      out.kind = LineRead::Kind::failed;
      out.error = os_error(errno);
      return out;
    }
    if (n == 0) break;  // end of input
    // What follows the first line feed is never looked at.
    const void* lf = std::memchr(buf, '\n', static_cast<std::size_t>(n));
    // The extra one keeps the line feed in the line.
    std::size_t take = lf ? static_cast<const char*>(lf) - buf + 1 : static_cast<std::size_t>(n);
    out.line.append(buf, take);
    if (lf) break;
    // Checked after each piece without a line feed, so the line outgrows the limit by at most one
    // buffer.
    if (out.line.size() > max_bytes) {
      out.kind = LineRead::Kind::too_long;
      out.line.clear();
      return out;
    }
  }
  if (out.line.empty()) {
    out.kind = LineRead::Kind::closed;
    return out;
  }
  // A piece with the line feed leaves the loop before the check above, so the limit is applied
  // again, line feed included: with a limit of 20, 19 bytes and a line feed pass, 20 and a line
  // feed do not.
  if (out.line.size() > max_bytes) {
    out.kind = LineRead::Kind::too_long;
    out.line.clear();
    return out;
  }
  // Checked on the whole line, because a read may end in the middle of a character.
  if (!util::is_valid_utf8(out.line)) {
    out.kind = LineRead::Kind::failed;
    out.error = Error("stream did not contain valid UTF-8");
    out.line.clear();
    return out;
  }
  out.kind = LineRead::Kind::line;
  return out;
}

Result<nlohmann::json> parse_request(std::string_view line) {
  const std::string_view text = util::trim(line);
  // Measured on the text before parsing, so input that is too deep never reaches the parser.
  if (!channel::json_nesting_within(text)) return fail(std::string(channel::kJsonTooDeep));
  auto parsed = util::parse_json(text);
  if (!parsed) return fail(fmt::format("invalid JSON: {}", parsed.error().message()));
  return parsed;
}

std::string command_name(const nlohmann::json& request) {
  if (!request.is_object()) return {};
  auto it = request.find("cmd");
  if (it == request.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

nlohmann::json failure_reply(std::string_view message) {
  return nlohmann::json{{"ok", false}, {"error", std::string(message)}};
}

nlohmann::json success_reply(nlohmann::json data) {
  return nlohmann::json{{"ok", true}, {"data", std::move(data)}};
}

Result<std::string> encode_reply(const nlohmann::json& reply) {
  // dump() throws on text that is not UTF-8. It escapes line feeds inside strings, so the one
  // added here is the only one in the reply.
  try {
    std::string out = reply.dump();
    out.push_back('\n');
    return out;
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(e.what()));
  }
}

void write_reply(int fd, std::string_view cmd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // errno means nothing after a return of 0, so 0 marks that case and gets its own text below.
    int err = n == 0 ? 0 : errno;
    // A client that hung up before reading its answer is no news.
    if (err == EPIPE || err == ECONNRESET) return;
    std::string text =
        err == 0 ? std::string("failed to write whole buffer") : os_error(err).message();
    std::string line = fmt::format("[qo daemon] reply to `{}` failed to write ({} bytes): {}\n",
                                   cmd, bytes.size(), text);
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    return;
  }
}

bool debug_enabled() { return env::get("DEBUG").has_value(); }

}  // namespace orv::daemon_link
