// `orv-hook sock <command>`: the assistant's event handed to the daemon's
// command of that name (above all "prompt" on every prompt and "flush" at a
// session's end), and the answer printed in the assistant's hook form.
// When the daemon cannot answer, the hook records why, buffers a prompt for
// the next flush and answers with a DEGRADED notice: the assistant's turn
// never fails on the hook's account.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "hook.h"

namespace orv::hook {

// Runs the subcommand; fails only when the current folder cannot be read
// or standard output cannot be written.
Status cmd_sock(std::string_view subcommand);

// Appends {"cmd","err","reason","ts"} to logs/hook-degraded.jsonl in the
// state folder of `folder` (created 0700 when missing; the file 0600).
// "err" holds the first 300 characters of `error`. Never fails.
void log_degraded(const std::filesystem::path& folder, std::string_view cmd,
                  std::string_view reason, std::string_view error);

// The three lines of the DEGRADED notice for `reason`, without a final
// line feed.
std::string degraded_notice(std::string_view reason);

// The assistant's hook answer carrying `context`, compact, no line feed.
std::string hook_answer(std::string_view context);

}  // namespace orv::hook
