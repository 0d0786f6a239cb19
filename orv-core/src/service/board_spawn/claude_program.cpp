// The Claude program lookup and availability check (see claude_program.h).
#include "board_spawn/claude_program.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "process/spawn.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::board::spawn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstallPage = "https://docs.anthropic.com/en/docs/claude-code/setup";

// `which <name>`: its trimmed standard output when it exits 0.
std::optional<std::string> which(std::string_view name, process::Stdio in) {
  // Only standard output is captured. A `which` that cannot be started and one that exits with an
  // error both give nullopt, so the caller simply moves on to its next choice.
  process::SpawnOptions options;
  options.argv = {"which", std::string(name)};
  options.in = in;
  options.out = process::Stdio::pipe;
  options.err = process::Stdio::null;
  auto run = process::run(options);
  if (!run || !run->status.success()) return std::nullopt;
  // Trimming removes the line break after the path. The copy is made within this one expression
  // because the cleaned text is a temporary.
  return std::string(util::trim(util::to_valid_utf8(run->out)));
}

bool regular_file(const fs::path& path) {
  // With an error_code, a missing or unreadable path gives false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::string find_claude_bin() {
  // An explicit setting wins and is returned without a check, so a wrong path only shows up in
  // claude_available. A blank value counts as unset.
  if (auto set = env::get("CLAUDE_BIN")) {
    std::string trimmed(util::trim(*set));
    if (!trimmed.empty()) return trimmed;
  }
  if (auto found = which("claude", process::Stdio::null); found && !found->empty()) return *found;
  const std::string home = env::get("HOME").value_or("");
  for (const std::string& candidate : {home + "/.local/bin/claude", home + "/.claude/bin/claude",
                                       std::string("/usr/local/bin/claude"), std::string("/opt/homebrew/bin/claude")}) {
    if (regular_file(candidate)) return candidate;
  }
  // The bare name leaves callers something to test and to show in the message when no lookup
  // succeeded.
  return "claude";
}

bool claude_available(std::string_view program) {
  const fs::path path{std::string(program)};
  // Only absolute paths are checked on disk; a relative one such as "bin/claude" goes to `which`.
  if (path.is_absolute()) return regular_file(path);
  // An empty text is not absolute, so it gets this far and is refused without starting a process.
  if (program.empty()) return false;
  process::SpawnOptions options;
  options.argv = {"which", std::string(program)};
  options.out = process::Stdio::null;
  options.err = process::Stdio::null;
  auto run = process::run(options);
  return run && run->status.success();
}

std::string claude_not_found_message(std::string_view program) {
  return fmt::format(
      "Board dispatch requires the Claude CLI ('{}' not found).\n"
      "  → Install the Claude CLI at {} and sign in.\n"
      "  → Set CLAUDE_BIN=/absolute/path/to/claude in .env if it's in a non-standard location.\n"
      "  → board dispatch is Claude-CLI-only in this release.",
      program, kInstallPage);
}

}  // namespace orv::board::spawn
