// The whole orv-core command line as one declarative tree.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parser/command.h"

namespace orv::cli {

// The root command "orv-core" with every top-level command appended.
Command build_cli_command();

// The root with only the top-level command named `verb`, or with none when
// no command has that name.
Command build_cli_command_for(std::string_view verb);

// The root with every top-level command, those with trees of their own as
// their name and about text only: what the top-level help, its errors and
// the verb list read.
Command build_cli_heads();

// What the parse of `words` (the arguments after the program name) needs,
// built once per process and never changed: the root with only the
// top-level command that the first word names (or, after `help`, the
// second), or the heads when it names none (no word, an option, a word that
// is no command). Parsing `words` against it gives what parsing them against
// the whole tree gives. Safe from any thread.
const Command& cli_command_for(std::span<const std::string> words);

// The names of the visible top-level commands, in byte order.
std::vector<std::string> verb_list();

}  // namespace orv::cli
