// orv-hook: the small program coding assistants run on their session and
// prompt events. One command per run; every command ends with exit code 0,
// whatever happened inside it, so an assistant's turn never fails on the
// hook's account. Exit code 1 is kept for a command line naming no known
// command. Asked for help, it prints its usage on standard output; neither
// help nor an unknown word ever reaches the daemon.
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "hook.h"
#include "sock.h"
#include "stdin_limited.h"

namespace orv::hook {
namespace {

constexpr std::string_view kUsage =
    "Usage: orv-hook <ensure|context|startup|cursor-session|codex-session|gemini-session|"
    "aider-session|qo-session|zed-session|continue-session|jetbrains-session|sock> [args...]";
constexpr std::string_view kSockUsage = "Usage: orv-hook sock <prompt|flush>";

bool is_help(std::string_view word) { return word == "--help" || word == "-h"; }

constexpr std::array<std::string_view, 8> kSessionCommands = {
    "cursor-session", "codex-session",    "gemini-session",  "aider-session",
    "qo-session",     "zed-session",      "continue-session", "jetbrains-session"};

// `startup` and the session commands: ensure, the context block and the
// services check in one process.
Status session_start(bool session_command) {
  if (session_command) (void)read_stdin_limited(3000);
  auto here = current_folder();
  if (!here) return std::unexpected(here.error());
  (void)cmd_ensure();
  auto text = session_context();
  if (!text) return std::unexpected(text.error());
  cmd_startup(*here, *text);
  if (!session_command) return write_stdout(*text);
  const nlohmann::json answer = {{"additional_context", *text}};
  return write_stdout(answer.dump() + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  if (argc > 1 && (command == "--version" || command == "-V")) {
    (void)write_stdout("orv-hook 0.1.0\n");
    return 0;
  }
  if (argc > 1 && is_help(command)) {
    (void)write_stdout(std::string(kUsage) + "\n");
    return 0;
  }
  if (const char* suppress = std::getenv("ORV_HOOK_SUPPRESS"); suppress && std::strcmp(suppress, "1") == 0) {
    debug_line("[orv-hook] suppressed (ORV_HOOK_SUPPRESS=1, internal LLM spawn)");
    return 0;
  }
  if (argc < 2) {
    stderr_line(kUsage);
    return 1;
  }

  Status result;
  if (command == "ensure") {
    result = cmd_ensure();
  } else if (command == "context") {
    auto text = cmd_context();
    result = text ? write_stdout(*text) : Status(std::unexpected(text.error()));
  } else if (command == "startup") {
    result = session_start(false);
  } else if (std::find(kSessionCommands.begin(), kSessionCommands.end(), command) != kSessionCommands.end()) {
    result = session_start(true);
  } else if (command == "sock") {
    if (argc < 3) {
      stderr_line(kSockUsage);
      return 1;
    }
    if (is_help(argv[2])) {
      (void)write_stdout(std::string(kSockUsage) + "\n");
      return 0;
    }
    result = cmd_sock(argv[2]);
  } else {
    stderr_line("Unknown command: " + std::string(command));
    return 1;
  }
  if (!result && debug_on()) stderr_line("[orv-hook] error: " + result.error());
  return 0;
}

}  // namespace orv::hook

int main(int argc, char** argv) { return orv::hook::main(argc, argv); }
