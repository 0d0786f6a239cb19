// Finding the Claude command-line program that the board's workers and
// one-shot calls run, and whether it can be started. Stateless; reads the
// environment and runs `which` afresh at each call.
#pragma once

#include <string>
#include <string_view>

namespace orv::board::spawn {

// The program: CLAUDE_BIN (trimmed) when set and not blank; else the
// trimmed output of `which claude` when it succeeds and is not empty; else
// the first regular file of $HOME/.local/bin/claude, $HOME/.claude/bin/claude,
// /usr/local/bin/claude, /opt/homebrew/bin/claude; else "claude". Never fails.
std::string find_claude_bin();

// An absolute path: whether it names an existing regular file (links
// followed). Any other text: whether `which <text>` exits 0.
bool claude_available(std::string_view program);

// "Board dispatch requires the Claude CLI ('<program>' not found)." and its
// three hint lines (no line break at the end).
std::string claude_not_found_message(std::string_view program);

}  // namespace orv::board::spawn
