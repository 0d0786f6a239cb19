// Help and usage texts of a command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/parser/command.h"

namespace orv::cli {

// The words from the root to a command ("orv-core workspace render").
using CommandPath = std::vector<const Command*>;

std::string path_text(const CommandPath& path);

// "orv-core connect [OPTIONS] <NAME> [COMMAND] [ARGS]..." (without "Usage: ").
std::string usage_line(const CommandPath& path);

// The whole help of the last command of `path`: `long_form` is what
// `--help` and the `help` sub-command show, the short form is `-h`.
std::string render_help(const CommandPath& path, bool long_form);

// The synthetic last sub-command of every command that has sub-commands.
const Command& help_subcommand();

}  // namespace orv::cli
