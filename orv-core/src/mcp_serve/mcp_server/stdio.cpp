// The standard input/output transport: framing, the answers to bad input,
// requests against notifications, the profile check, the audit row before
// the reply, and the reply line.
#include "mcp_server/stdio.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "channel/json_depth.h"
#include "mcp_server/context.h"
#include "mcp_server/handler.h"
#include "mcp_server/tool_profile.h"
#include "tool_call/egress_audit.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_server {

namespace {

using nlohmann::json;

// Bytes taken per read. This does not limit the line length, because LineSplitter joins a line
// that spans several reads.
constexpr std::size_t kReadBuffer = 8192;

// The "\r" matters: the splitter cuts only at "\n", so an empty line ending in "\r\n" arrives here
// as "\r" and must still count as blank.
bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

json parse_error_reply() { return error_reply(nullptr, -32700, "Parse error"); }
json invalid_request_reply(const json& id) { return error_reply(id, -32600, "Invalid Request"); }

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Loops because write may accept only part of the bytes; each round drops what was taken and
// offers the rest.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted write has written nothing, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return fail(errno_text("write standard output"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Indent -1 gives compact output, and dump escapes newlines inside strings. The only raw "\n" is
// therefore the one added at the end, which keeps one reply on one line.
Status write_reply(int fd, const json& reply) {
  // Tool texts come from files and programs; a stray invalid byte is written
  // as U+FFFD rather than ending the server.
  std::string line = reply.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  return write_all(fd, line);
}

}  // namespace

namespace {

// The server answers a dropped line once its end arrives, in line order.
util::BoundedLineSplitter::Sink to_events(const LineSplitter::Sink& sink) {
  // The sink is captured by reference, so the returned wrapper must not outlive it. push and
  // finish use the wrapper only within their own call.
  return [&sink](const util::BoundedLineSplitter::Event& e) -> Status {
    using Kind = util::BoundedLineSplitter::Event::Kind;
    switch (e.kind) {
      case Kind::Line:
        return sink(LineSplitter::Event{.kind = LineSplitter::Event::Kind::Line, .line = e.line});
      case Kind::DroppedEnd:
        return sink(LineSplitter::Event{.kind = LineSplitter::Event::Kind::TooLong, .line = {}});
      // Overflow is passed over without an event, since the same line still brings its DroppedEnd;
      // reporting both would answer one line twice.
      case Kind::Overflow:
        break;
    }
    return {};
  };
}

}  // namespace

Status LineSplitter::push(std::string_view bytes, const Sink& sink) {
  return lines_.push(bytes, to_events(sink));
}

Status LineSplitter::finish(const Sink& sink) { return lines_.finish(to_events(sink)); }

json too_long_reply() { return invalid_request_reply(nullptr); }

std::optional<json> answer_line(std::string_view line, const ServerContext& context,
                                const ToolProfile& profile,
                                const tool_call::Subject& subject) {
  if (is_blank(line)) return std::nullopt;
  if (!util::is_valid_utf8(line)) return parse_error_reply();
  // Checked on the raw text, so a line that is too deep is refused before parse_json builds a
  // value from it.
  if (!channel::json_nesting_within(line))
    return error_reply(nullptr, -32700, std::string(channel::kJsonTooDeep));
  auto parsed = util::parse_json(line);
  if (!parsed) return parse_error_reply();
  const json& message = *parsed;
  if (!message.is_object()) return invalid_request_reply(nullptr);

  // A missing id and an explicit null both become null here, so both count as notifications below.
  // Without a string method, either one is still answered, with id null.
  const json id = message.contains("id") ? message["id"] : json(nullptr);
  if (!message.contains("method") || !message["method"].is_string())
    return invalid_request_reply(id);
  // Borrows from the parsed message, which lives until the return. The is_string check above is
  // what allows get_ref to be used here.
  const std::string& method = message["method"].get_ref<const std::string&>();

  // The one client of this process: it sees the server's vault and is not
  // held to it by a token.
  const Caller caller{.vault = context.vault, .vault_held = false, .profile = profile.name()};
  if (id.is_null()) {
    // A notification: served when the profile lets it through, never answered
    // and never audited.
    if (check_profile(profile, message)) return std::nullopt;
    (void)handle_request(message, caller, context);
    return std::nullopt;
  }

  // Worked out before the profile check so that a refused call can be recorded as well as one that
  // runs.
  const std::optional<tool_call::AuditedCall> audited = tool_call::audited_call(message);
  if (std::optional<json> denial = check_profile(profile, message)) {
    // No duration is recorded, because the handler was not started.
    if (audited && context.db)
      tool_call::record_egress(*context.db, subject, audited->tool,
                               tool_call::EgressOutcome::Denied, audited->arguments, std::nullopt);
    return denial;
  }

  // The steady clock keeps the duration right when the wall clock is adjusted during the call.
  const auto start = std::chrono::steady_clock::now();
  Result<json> reply = handle_request(message, caller, context);
  // Must stay ahead of the return: serve_stdio writes the reply only after this function ends,
  // which puts the row first. The outcome is also read from the reply before it is moved out
  // below.
  if (audited && context.db) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    tool_call::record_egress(*context.db, subject, audited->tool,
                             reply ? tool_call::outcome_of_reply(*reply) : tool_call::EgressOutcome::Error,
                             audited->arguments, tool_call::duration_millis(elapsed));
  }
  // Only a failed Result becomes -32000; a handler that returns an error reply as its value passes
  // on to the line below.
  if (!reply) return error_reply(id, -32000, reply.error().chain());
  return apply_profile_to_result(profile, method, *std::move(reply));
}

Status serve_stdio(int in_fd, int out_fd, const ServerContext& context,
                   const ToolProfile& profile, const tool_call::Subject& subject) {
  // Best effort: a failed prune is ignored and serving starts anyway.
  if (context.db) (void)tool_call::prune_egress(*context.db, tool_call::kRetentionDays);

  LineSplitter splitter;
  // Runs inside push and finish. A write failure is returned through the splitter, which stops
  // there and hands the error back to the read loop.
  const LineSplitter::Sink sink = [&](const LineSplitter::Event& event) -> Status {
    if (event.kind == LineSplitter::Event::Kind::TooLong) return write_reply(out_fd, too_long_reply());
    std::optional<json> reply = answer_line(event.line, context, profile, subject);
    if (!reply) return {};
    return write_reply(out_fd, *reply);
  };

  char buffer[kReadBuffer];
  for (;;) {
    const ssize_t n = ::read(in_fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text("read standard input"));
    }
    // End of input: a last line without its newline is still answered before serving ends.
    if (n == 0) return splitter.finish(sink);
    // The next read reuses the buffer, so each line has to be answered before push returns, as the
    // sink does.
    if (auto s = splitter.push(std::string_view(buffer, static_cast<std::size_t>(n)), sink); !s)
      return s;
  }
}

Status run_stdio(const ServerContext& context, const ToolProfile& profile,
                 const tool_call::Subject& subject) {
  return serve_stdio(STDIN_FILENO, STDOUT_FILENO, context, profile, subject);
}

}  // namespace orv::mcp_server
