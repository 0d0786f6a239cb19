// What the line servers' fuzz targets share: the input's first line, one
// exchange over a socket pair with the server's connection handler, and the
// check of every reply: one compact JSON object line with a boolean "ok",
// keys in byte order, ended by one line feed. A broken promise aborts with
// what broke and the start of the line.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/json_instances.h"

namespace orv::fuzz {

[[noreturn]] inline void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz: %s: %.*s\n", what,
               static_cast<int>(std::min<std::size_t>(detail.size(), 400)), detail.data());
  std::abort();
}

// The input up to and including its first line feed (all of it without one).
inline std::string_view first_line(std::string_view input) {
  const std::size_t end = input.find('\n');
  return input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
}

// Writes `input` into one end of a socket pair and closes it for writing,
// lets `serve` handle the other end as an accepted connection, and returns
// what came back. Empty when no socket pair can be made.
template <class Serve>
std::string exchange_over_socket_pair(std::string_view input, Serve serve) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = ::send(fds[1], input.data() + done, input.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  serve(fds[0]);
  ::shutdown(fds[0], SHUT_WR);
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fds[1], buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::close(fds[1]);
  return reply;
}

// The reply's value, once every check held.
inline nlohmann::json check_reply_line(std::string_view line) {
  if (line.empty() || line.back() != '\n') broken("reply without its line feed", line);
  std::string_view body = line.substr(0, line.size() - 1);
  if (body.find('\n') != std::string_view::npos) broken("reply of more than one line", line);
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    broken("reply is not JSON", line);
  }
  if (!value.is_object() || !value.contains("ok") || !value["ok"].is_boolean())
    broken("reply without ok", line);
  if (value.dump() != body) broken("reply not compact with sorted keys", line);
  return value;
}

}  // namespace orv::fuzz
