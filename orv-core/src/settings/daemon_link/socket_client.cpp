// The blocking client of the daemon's line protocol; see socket_client.h.
#include "daemon_link/socket_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "channel/line_exchange.h"
#include "daemon_link/line_protocol.h"
#include "project/project_root.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::daemon_link::sock_client {
namespace {

// The code is kept beside the text, so a caller can tell errors apart without reading the message.
Error os_error(int err) {
  return Error(fmt::format("{} (os error {})", std::system_category().message(err), err), err);
}

}  // namespace

// Only the wait for the reply grows for "flush"; its connect limit stays at the default 30 s.
Limits default_limits(std::string_view cmd) {
  Limits limits;
  if (cmd == "flush") limits.reply = std::chrono::milliseconds(150000);
  return limits;
}

std::filesystem::path daemon_socket_path() {
  return project::resolve_project_root() / ".orv" / "daemon.sock";
}

Result<std::string> exchange(const std::filesystem::path& socket_path, std::string_view line,
                             const Limits& limits) {
  // A limit of 0 would mean "never wait" to the channel; here the least
  // wait is a millisecond.
  const auto connect_limit = std::max(limits.connect, std::chrono::milliseconds(1));
  auto reply = channel::exchange_line(socket_path, line, connect_limit, limits.reply);
  if (reply) {
    // The line feed is put back only on a complete line, so a reply that was cut short can be told
    // by its missing end.
    if (reply->complete) reply->line.push_back('\n');
    return std::move(reply->line);
  }
  const channel::LineError& error = reply.error();
  // Each step that can fail gets its own wording. The return after the switch covers a step value
  // outside the listed ones, so every path returns an error.
  switch (error.step) {
    case channel::LineError::Step::endpoint:
      if (!error.endpoint_error.empty()) return fail(error.endpoint_error);
      return fail(Error(fmt::format("socket path too long: {}", util::path_text(error.address))));
    // The system's error becomes the cause and the path the message on top, so message() names the
    // socket and causes() holds the reason.
    case channel::LineError::Step::connect:
      return fail(os_error(error.os_code)
                      .context(fmt::format("connecting to {}", util::path_text(socket_path))));
    case channel::LineError::Step::write:
      // The write's limit passing reads as the send time-out it stands for.
      return fail(os_error(error.timed_out ? EAGAIN : error.os_code));
    case channel::LineError::Step::read:
      // Carries ETIMEDOUT so that callers can tell a busy daemon by the code.
      if (error.timed_out)
        return fail(Error(fmt::format("the daemon did not answer within {} ms", limits.reply.count()), ETIMEDOUT));
      return fail(os_error(error.os_code));
  }
  return fail(os_error(error.os_code));
}

// Success needs "ok" to be the boolean true; the string "true" does not count and leads on to the
// error text. When "ok" is true, an "error" key beside it is not looked at.
Result<nlohmann::json> read_reply(std::string_view line) {
  auto value = util::parse_json(util::trim(line));
  if (!value) return fail(value.error());
  if (value->is_object()) {
    auto ok = value->find("ok");
    // The type is checked before get<bool>(), which throws on a value that is not a boolean.
    if (ok != value->end() && ok->is_boolean() && ok->get<bool>()) {
      auto data = value->find("data");
      return data == value->end() ? nlohmann::json(nullptr) : *data;
    }
    auto error = value->find("error");
    if (error != value->end() && error->is_string()) return fail(error->get<std::string>());
  }
  // Reached by arrays and plain values, and by objects whose "error" is absent or not a string.
  return fail("unknown error");
}

Result<nlohmann::json> request(std::string_view cmd, const nlohmann::json& payload,
                               std::optional<Limits> limits) {
  nlohmann::json req{{"cmd", std::string(cmd)}, {"payload", payload}};
  // A request is framed like a reply, as compact JSON and one line feed, so the same encoder
  // serves. Text that is not UTF-8 fails here, before any connection is made.
  auto line = encode_reply(req);
  if (!line) return fail(line.error());
  // Limits from the caller replace both defaults together; giving them for "flush" also drops its
  // longer reply wait.
  auto reply = exchange(daemon_socket_path(), *line, limits.value_or(default_limits(cmd)));
  if (!reply) return fail(reply.error());
  return read_reply(*reply);
}

// Differs from request() in what goes out and in the form of the result; the exchange and the
// reading of the reply are the same. The hook text is made valid UTF-8 first, as the encoder would
// otherwise refuse the whole request.
Result<std::string> request_raw(std::string_view cmd, std::string_view hook_text,
                                std::optional<Limits> limits) {
  nlohmann::json req{{"cmd", std::string(cmd)}};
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
  // A success without "data" comes back as the text "null", not as an empty string.
  return data->dump();
}

}  // namespace orv::daemon_link::sock_client
