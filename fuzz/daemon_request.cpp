// Fuzz target: arbitrary bytes as a daemon request line, through the request
// parser and the dispatcher in memory, and (for inputs that fit a socket
// buffer) through the whole per-connection handling over a socket pair.
// Beyond the sanitizers' checks it holds the protocol's promises: every
// reply is one compact JSON object with a boolean "ok" on exactly one line,
// and a request that is not valid UTF-8 gets no reply at all.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/daemon_state.h"
#include "daemon/dispatcher.h"
#include "daemon_link/line_protocol.h"
#include "daemon/socket_server.h"
#include "reply_check.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace {

using orv::daemon::DaemonState;

using orv::fuzz::broken;
using orv::fuzz::check_reply_line;

const std::shared_ptr<DaemonState>& state() {
  static auto s = std::make_shared<DaemonState>();
  return s;
}

void in_memory(std::string_view line) {
  if (!orv::util::is_valid_utf8(line)) return;
  auto request = orv::daemon_link::parse_request(line);
  if (!request) return;
  std::string cmd = orv::daemon_link::command_name(*request);
  const auto* entry = orv::daemon::find_command(cmd);
  auto guard = entry ? entry->brand : orv::daemon::BrandGuard::open;
  if (auto refusal = orv::daemon::brand_mode_refusal(guard, *request, true)) {
    auto bytes = orv::daemon_link::encode_reply(*refusal);
    if (!bytes) broken("refusal does not encode", cmd);
    check_reply_line(*bytes);
  }
  nlohmann::json reply = orv::daemon::dispatch(*request, cmd, state());
  auto bytes = orv::daemon_link::encode_reply(reply);
  if (!bytes) broken("reply does not encode", bytes.error().message());
  check_reply_line(*bytes);
}

void over_a_socket(std::string_view input) {
  const std::string reply =
      orv::fuzz::exchange_over_socket_pair(input, [](int fd) { (void)orv::daemon::handle_request(fd, state()); });
  const std::string_view first = orv::fuzz::first_line(input);
  bool answerable = !first.empty() && orv::util::is_valid_utf8(first);
  if (!answerable) {
    if (!reply.empty()) broken("reply to a line that is empty or not UTF-8", reply);
    return;
  }
  check_reply_line(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  in_memory(orv::fuzz::first_line(input));
  if (size <= 32 * 1024) over_a_socket(input);
  return 0;
}
