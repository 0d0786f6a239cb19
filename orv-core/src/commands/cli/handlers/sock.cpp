// Handler of `sock`: one command handed to the project's daemon, its reply
// printed as it came. Assistants run it on every prompt and session end, so
// when the daemon cannot answer it falls back to something usable and never
// fails: a flush starts the daemon for its next tick, a prompt is buffered
// for the next flush, and `status` says that the daemon is away.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands/catalogue.h"
#include "cli/dispatch.h"
#include "cli/shared_routines.h"
#include "cli/stdin_reader.h"
#include "daemon/detached_launch.h"
#include "daemon_link/socket_client.h"
#include "memory_flush/prompt_buffer.h"
#include "project/output.h"
#include "project/paths.h"
#include "util/env.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::cli::cmd {
namespace {

namespace fs = std::filesystem;

bool debug() { return env::get("DEBUG").has_value(); }

void buffer_prompt(const std::string& payload) {
  if (payload.empty()) return;
  auto event = util::parse_json(payload);
  if (!event) return;
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  (void)memory_flush::buffer_hook_event(*event, ec ? fs::path() : here);
}

}  // namespace

orv::Status handle(const Sock& command, DispatchContext& context) {
  const std::string payload =
      command.stdin ? read_stdin_with_limit(std::chrono::seconds(5)) : std::string();
  auto reply = daemon_link::sock_client::request_raw(command.cmd, payload);
  if (reply) {
    project::print_text(*reply);
    return {};
  }
  if (debug())
    project::print_error_text(
        fmt::format("[sock] socket unavailable ({}), falling back to direct\n", reply.error().chain()));

  if (command.cmd == "flush") {
    if (debug()) project::print_error_text("[sock flush fallback] daemon unavailable, auto-starting\n");
    // Not waited for: the daemon picks the flush up on a later tick.
    (void)daemon::launch_detached(project::resolve_self_executable(), {"daemon", "ensure"},
                                  context.root.path, std::nullopt);
    project::print_error_text(
        "[qo] daemon was down \u2014 auto-started. Flush will run on next tick.\n");
  } else if (command.cmd == "prompt") {
    buffer_prompt(payload);
    project::print_text("{\"additional_context\":\"\"}");
  } else if (command.cmd == "status") {
    const nlohmann::json answer = {
        {"data",
         {{"daemon", false},
          {"socket_tried", util::path_text(daemon_link::sock_client::daemon_socket_path())},
          {"status", "fallback"}}},
        {"ok", true}};
    project::print_text(answer.dump());
  } else {
    project::print_error_text(fmt::format("Unknown sock command: {}\n", command.cmd));
  }
  return {};
}

}  // namespace orv::cli::cmd
